// The board clock in 10 ms ticks: follows real time, or stands still while frozen.
#pragma once
#include <cstdint>

class SimClock {
  public:
    SimClock();
    int64_t now() const;
    bool frozen() const { return frozen_; }
    void freeze();
    void run();
    void advance(int64_t ticks);
    void set(int64_t ticks);

  private:
    bool frozen_ = false;
    int64_t offset_ = 0; // running: ticks = monotonic ticks + offset
    int64_t value_ = 0;  // frozen: the tick count
};
