// Times of log lines, each ended by its timer.
#include "io/log_burst.h"

#include <climits>

namespace {

// The timer carries the burst's address, so a burst must not move or go away while its time runs.
void time_over(intptr_t burst, intptr_t) {
    log_burst_end(*reinterpret_cast<LogBurst*>(burst));
}

} // namespace

void log_burst_begin(LogBurst& burst, Ticks now) {
    // Covers a timer that has not run yet: with a time of 100 begun at 500, an event at 600 ends
    // it and begins another.
    if (burst.counting && now - burst.since >= burst.time) log_burst_end(burst);
    if (burst.counting) return;
    burst.counting = true;
    burst.since = now;
    burst.timer.callback = time_over;
    burst.timer.arg1 = reinterpret_cast<intptr_t>(&burst);
    // Measured from the clock, as now may lie behind it: begun at 500 for 100 ticks with the clock
    // at 530, 70 are left.
    Ticks left = now + burst.time - clock_ticks();
    timer_arm(&burst.timer, left > 0 ? left : 0);
}

bool log_burst_line(LogBurst& burst) {
    if (burst.lines < burst.lines_max) {
        ++burst.lines;
        return true;
    }
    if (burst.more < UINT_MAX)
        ++burst.more;
    else
        burst.more_than = true;
    return false;
}

void log_burst_more_than(LogBurst& burst) {
    burst.more_than = true;
}

void log_burst_end(LogBurst& burst) {
    if (burst.ended) burst.ended(burst);
    log_burst_reset(burst);
}

void log_burst_reset(LogBurst& burst) {
    // Without this, the timer of a time ended early would cut the next one short.
    burst.timer.unlink();
    burst.counting = false;
    burst.lines = 0;
    burst.more = 0;
    burst.more_than = false;
}
