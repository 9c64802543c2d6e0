// One pass of the daemon's main loop as the unit tests drive it: the due timers, one
// dispatcher pass, the work the loop does after its poll, one scheduler turn.
#pragma once
#include "io/net.h"
#include "kernel/kernel.h"

// `after_poll` stands for the listeners the daemon adds to the loop (the ports' service, the
// status poll); the dispatcher sleeps up to `idle_wait_ms` when no task is ready.
inline void loop_pass(void (*after_poll)() = nullptr, int idle_wait_ms = 1) {
    timers_run(clock_ticks());
    net_poll(task_ready_count() > 0 ? 0 : idle_wait_ms);
    if (after_poll) after_poll();
    task_schedule();
}
