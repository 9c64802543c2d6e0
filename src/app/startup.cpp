// Start-up of the daemon and its main loop: the start steps the subsystems added, in phase
// order, then the loop with its poll lists.
#include "runtime/daemon_events.h"
#include "runtime/start_steps.h"
#include "runtime/system.h"
#include "kernel/kernel.h"
#include "io/net.h"

#include <pthread.h>

pthread_t g_daemon_thread;
int g_button_present = 0;
unsigned g_button_events = 0;

namespace {

Ticks g_last_timer_pass = 0;
bool g_task_ran = false; // the last pass ran a task

} // namespace

void main_loop_pass() {
    Ticks now = clock_ticks();
    if (now > g_last_timer_pass) {
        timers_run(now);
        g_last_timer_pass = now;
    }
    if (g_restart_requested) {
        g_restart_requested = 0;
        system_shutdown(SHUTDOWN_RESTART);
    }
    // The ports' service first sees what the task that has just run did (queued data, a claim),
    // so that this pass may already sleep: one pass per chunk, not a second one that only polls.
    if (g_task_ran) event_fire(g_loop_after_task, 0);
    // Sleep in the dispatcher until a descriptor, the next timer or deferred port work, unless a
    // task is ready.
    int wait_ms = net_wait_ms(now, timer_next_deadline());
    if (task_ready_count() > 0) wait_ms = 0;
    net_poll(wait_ms);
    event_fire(g_loop_after_poll, 0);
    g_task_ran = task_ready_count() > 0;
    task_schedule();
}

void daemon_start(int argc, char** argv) {
    g_start_arguments = {argc, argv};
    start_steps_run();
    g_last_timer_pass = clock_ticks();
}

void daemon_main(int argc, char** argv) {
    daemon_start(argc, argv);
    for (;;)
        main_loop_pass();
}
