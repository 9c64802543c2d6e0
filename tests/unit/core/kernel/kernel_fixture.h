// Fixture for kernel tests: a fake clock that the test advances, and a clean task table
// before and after every test.
#pragma once
#include <gtest/gtest.h>

#include "core/kernel/kernel.h"

class KernelTest : public ::testing::Test {
  protected:
    static inline Ticks now = 0;
    static Ticks fake_clock() { return now; }

    void SetUp() override {
        now = 1000;
        clock_set_source(fake_clock);
        task_kernel_reset();
    }
    void TearDown() override {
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
