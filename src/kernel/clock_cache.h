// The last board clock reading, when it was taken and the board's count of clock changes then:
// a reading younger than a millisecond is reused while the clock was not changed by hand, so
// a busy main loop, its timers and the tasks it runs read the board at most once a millisecond.
#pragma once
#include <cstdint>

#include "kernel/kernel.h"

// Ticks are 10 ms: a 1 ms old reading is what a fresh read gives, or one tick behind only in
// the last millisecond of a tick, as if it had been read that much earlier.
constexpr int64_t CLOCK_REUSE_NS = 1'000'000;

struct ClockCache {
    Ticks ticks = 0;
    int64_t taken_ns = 0;
    uint32_t changes = 0; // the board's change count before the reading was taken
    bool valid = false;

    bool fresh(int64_t now_ns, uint32_t changes_now) const {
        return valid && changes_now == changes && now_ns >= taken_ns &&
               now_ns - taken_ns < CLOCK_REUSE_NS;
    }
    void store(Ticks reading, int64_t now_ns, uint32_t changes_before) {
        ticks = reading;
        taken_ns = now_ns;
        changes = changes_before;
        valid = true;
    }
    void forget() { valid = false; }
};
