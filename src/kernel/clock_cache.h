// The last board clock reading and when it was taken: a reading younger than a millisecond is
// reused, so the main-loop pass, its timers and the task it runs read the board once.
#pragma once
#include <cstdint>

#include "kernel/kernel.h"

// Ticks are 10 ms: a 1 ms old reading is what a fresh read gives, or one tick behind only in
// the last millisecond of a tick, as if it had been read that much earlier.
constexpr int64_t CLOCK_REUSE_NS = 1'000'000;

struct ClockCache {
    Ticks ticks = 0;
    int64_t taken_ns = 0;
    bool valid = false;

    bool fresh(int64_t now_ns) const {
        return valid && now_ns >= taken_ns && now_ns - taken_ns < CLOCK_REUSE_NS;
    }
    void store(Ticks reading, int64_t now_ns) {
        ticks = reading;
        taken_ns = now_ns;
        valid = true;
    }
    void forget() { valid = false; }
};
