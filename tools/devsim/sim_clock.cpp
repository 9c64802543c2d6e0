#include "sim_clock.h"

#include <time.h>

namespace {

int64_t monotonic_ticks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 100 + ts.tv_nsec / 10000000;
}

} // namespace

// Starts like a board's clock: ticks since the machine booted.
SimClock::SimClock() = default;

int64_t SimClock::now() const {
    return frozen_ ? value_ : monotonic_ticks() + offset_;
}

void SimClock::freeze() {
    value_ = now();
    frozen_ = true;
}

void SimClock::run() {
    if (frozen_) offset_ = value_ - monotonic_ticks();
    frozen_ = false;
}

void SimClock::advance(int64_t ticks) {
    if (frozen_)
        value_ += ticks;
    else
        offset_ += ticks;
}

void SimClock::set(int64_t ticks) {
    if (frozen_)
        value_ = ticks;
    else
        offset_ = ticks - monotonic_ticks();
}
