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
// Passes left before the dispatcher is asked again while tasks are ready: the tasks that were
// ready at its last look take their turns first, so that a busy loop makes one look per round
// of tasks, not one per task. Capped, so that a descriptor never waits more than a few turns.
int g_turns_before_poll = 0;
constexpr int TURNS_PER_POLL_MAX = 8;

// Sleeps in the dispatcher until a descriptor, the next timer or deferred port work, or only
// looks when a task is ready; then counts the ready tasks' turns until the next look.
void poll_and_count_turns(Ticks now) {
    int wait_ms = net_wait_ms(now, timer_next_deadline());
    if (task_ready_count() > 0) wait_ms = 0;
    net_poll(wait_ms);
    event_fire(g_loop_after_poll, 0);
    int ready = task_ready_count();
    g_turns_before_poll = (ready < TURNS_PER_POLL_MAX ? ready : TURNS_PER_POLL_MAX) - 1;
}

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
    if (g_turns_before_poll > 0 && task_ready_count() > 0)
        --g_turns_before_poll;
    else
        poll_and_count_turns(now);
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
