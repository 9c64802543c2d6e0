// The last board clock reading, when it was taken and the board's count of clock changes then:
// a reading younger than a millisecond is reused while the clock was not changed by hand and
// its tick has not ended, so a busy main loop, its timers and the tasks it runs read the board
// at most once a millisecond and once more as a tick begins.
// Within one moment (from a wake-up of the loop or a task's return to the scheduler until the
// next) a reading serves without a host clock read while the host's coarse clock has not moved:
// where the fine clock is a system call, a web answer then costs one or two reads, not ten. It
// serves the next moment as well while the coarse clock shows that its tick cannot have ended.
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
    // The moment's last fine read and the coarse clock just before it; moment_coarse_ns < 0:
    // no read in this moment yet.
    int64_t moment_ns = 0;
    int64_t moment_coarse_ns = -1;

    bool fresh(int64_t now_ns, uint32_t changes_now) const {
        return valid && changes_now == changes && now_ns >= taken_ns &&
               now_ns - taken_ns < CLOCK_REUSE_NS &&
               now_ns / CLOCK_TICK_NS == taken_ns / CLOCK_TICK_NS;
    }
    // Whether the reading serves the moment as it is: read in it, and neither the coarse clock
    // nor the board's change count has moved since.
    bool current(int64_t coarse_now, uint32_t changes_now) const {
        return valid && moment_coarse_ns >= 0 && coarse_now == moment_coarse_ns &&
               changes_now == changes;
    }
    void store(Ticks reading, int64_t now_ns, uint32_t changes_before) {
        ticks = reading;
        taken_ns = now_ns;
        changes = changes_before;
        valid = true;
    }
    // A fine read at `now_ns` (coarse clock `coarse_before` just before it) found the reading
    // good for this moment.
    void confirm(int64_t now_ns, int64_t coarse_before) {
        moment_ns = now_ns;
        moment_coarse_ns = coarse_before;
    }
    // Whether the moment's reading may serve the next moment too: it still serves this one, and
    // the coarse clock's next step (`coarse_step_ns` after its last), before which no time since
    // the read can have passed, comes before the reading's tick ends.
    bool tick_holds(int64_t coarse_now, uint32_t changes_now, int64_t coarse_step_ns) const {
        return current(coarse_now, changes_now) && moment_ns >= moment_coarse_ns &&
               (moment_coarse_ns + coarse_step_ns - 1) / CLOCK_TICK_NS == moment_ns / CLOCK_TICK_NS;
    }
    void new_moment() { moment_coarse_ns = -1; }
    void forget() {
        valid = false;
        new_moment();
    }
};
