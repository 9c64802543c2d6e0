// A kernel clock for tests that would otherwise wait seconds of real time: real time plus
// what the test skipped ahead, so the device's waits (quiet printer, receive time-out) pass
// at once while sockets and the pseudo-terminal still run in real time.
#pragma once
#include <chrono>

#include "kernel/kernel.h"

// While an object lives it is the kernel's clock, starting where the kernel clock stood; the
// real clock comes back when it goes.
class SkippingClock {
  public:
    SkippingClock() {
        base_ticks_ = clock_ticks();
        base_ = std::chrono::steady_clock::now();
        skipped_ = 0;
        clock_set_source(now);
    }
    ~SkippingClock() { clock_set_source(nullptr); }
    SkippingClock(const SkippingClock&) = delete;
    SkippingClock& operator=(const SkippingClock&) = delete;
    static void skip(Ticks ticks) { skipped_ += ticks; }

  private:
    static Ticks now() {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - base_)
                      .count();
        return base_ticks_ + static_cast<Ticks>(ms * TICKS_PER_SECOND / 1000) + skipped_;
    }
    static inline Ticks base_ticks_ = 0;
    static inline Ticks skipped_ = 0;
    static inline std::chrono::steady_clock::time_point base_{};
};
