// The log lines of a burst of like events: in each time of lines the first few events get a
// line of their own, the rest are counted, and a timer has the count logged in one line when
// the time is over, so that a flood of events writes a few lines rather than one each.
#pragma once
#include "kernel/kernel.h"

struct LogBurst {
    int32_t time = 0;  // the length of a time of lines (ticks)
    int lines_max = 1; // events with a line of their own in each time
    // Called when a time ends, before its counts are cleared: logs the count line (when `more`
    // or `more_than` is set) and forgets what the owner kept for the time.
    void (*ended)(LogBurst& burst) = nullptr;

    // Kept by the calls below; an owner reads `more` and `more_than` in `ended`.
    bool counting = false;  // a time of lines is running
    Ticks since = 0;        // its start
    int lines = 0;          // events with a line in it
    unsigned more = 0;      // events counted past the lines
    bool more_than = false; // events past those counted: `more` is a lower bound
    Timer timer;            // ends the time, so that the count is logged without another event
};

// Begins a time of lines at `now` (which may lie a little before the clock) unless one runs;
// one that is over ends first.
void log_burst_begin(LogBurst& burst, Ticks now);
// Whether an event of the current time may have a line of its own; if not, it is counted.
bool log_burst_line(LogBurst& burst);
// Notes events of the current time that the owner can no longer tell apart: its count line
// says "more than" (`more_than`).
void log_burst_more_than(LogBurst& burst);
// Ends the current time: `ended` logs its count; the next event begins a new time.
void log_burst_end(LogBurst& burst);
// Forgets the current time without a count line (a new start).
void log_burst_reset(LogBurst& burst);
