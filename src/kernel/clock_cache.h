// The last board clock reading, when it was taken and the board's count of clock changes then:
// a reading younger than a millisecond is reused while the clock was not changed by hand and
// its tick has not ended, so a busy main loop, its timers and the tasks it runs read the board
// at most once a millisecond and once more as a tick begins.
#pragma once
#include <cstdint>

#include "kernel/kernel.h"

constexpr int64_t CLOCK_REUSE_NS = 1'000'000;
// The board's ticks begin on the host's monotonic 10 ms boundaries (the simulated board counts
// CLOCK_MONOTONIC ticks): a reading is never reused past the boundary after it, where it would
// date what happens next (data that woke the loop) one tick early.
constexpr int64_t CLOCK_TICK_NS = 1'000'000'000 / TICKS_PER_SECOND;

struct ClockCache {
    Ticks ticks = 0;
    int64_t taken_ns = 0;
    uint32_t changes = 0; // the board's change count before the reading was taken
    bool valid = false;

    bool fresh(int64_t now_ns, uint32_t changes_now) const {
        return valid && changes_now == changes && now_ns >= taken_ns &&
               now_ns - taken_ns < CLOCK_REUSE_NS &&
               now_ns / CLOCK_TICK_NS == taken_ns / CLOCK_TICK_NS;
    }
    void store(Ticks reading, int64_t now_ns, uint32_t changes_before) {
        ticks = reading;
        taken_ns = now_ns;
        changes = changes_before;
        valid = true;
    }
    void forget() { valid = false; }
};
