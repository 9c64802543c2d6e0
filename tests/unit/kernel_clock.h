// Driving the task kernel from a test: a fake clock the test moves by hand, the scheduler
// turns that follow, and the wall-time bounded loop of main-loop passes.
#pragma once
#include <chrono>
#include <functional>

#include "kernel/kernel.h"

// A fixture mix-in: `now` is the kernel's clock while it is installed.
struct FakeKernelClock {
    static inline Ticks now = 0;
    static Ticks fake_clock() { return now; }

    // Sets the clock to `start`, makes it the kernel's clock and empties the task table.
    static void install_fake_clock(Ticks start) {
        now = start;
        clock_set_source(fake_clock);
        task_kernel_reset();
    }
    // Empties the task table and gives the kernel its real clock back.
    static void remove_fake_clock() {
        task_kernel_reset();
        clock_set_source(nullptr);
    }
    // Runs scheduler turns until no task is ready (bounded); returns the turns taken.
    static int run_ready() {
        int turns = 0;
        while (task_ready_count() > 0 && turns < 10000) {
            task_schedule();
            ++turns;
        }
        return turns;
    }
    // Moves the clock on, runs the due timers and then the tasks they readied.
    static void advance(Ticks ticks) {
        now += ticks;
        timers_run(now);
        run_ready();
    }
};

// Runs `pass` until `done` holds or `limit_ms` of wall time went by; returns `done`.
inline bool run_passes_until(void (*pass)(), const std::function<bool()>& done, int limit_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pass();
    }
    return true;
}

// Runs `*fn` as a task of its own (`fn` outlives the task); the task id, or -1.
inline int task_create_fn(std::function<void()>* fn, const char* name) {
    TaskEntry entry = [](intptr_t f, intptr_t) {
        (*reinterpret_cast<std::function<void()>*>(f))();
    };
    return task_create(entry, 2048, reinterpret_cast<intptr_t>(fn), 0, name);
}
