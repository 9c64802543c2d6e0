// The board clock in 10 ms ticks: follows real time, or stands still while frozen. It can be
// shared with the readers through a clock page (see platform/clock_page.h), kept up to date
// before any change is answered. Every change also writes a byte to a wake pipe beside the
// page, so that a reader sleeping until its next deadline sees the new time at once.
#pragma once
#include "platform/clock_page.h"

#include <cstdint>
#include <string>

class SimClock {
  public:
    SimClock();
    ~SimClock();
    SimClock(const SimClock&) = delete;
    SimClock& operator=(const SimClock&) = delete;

    int64_t now() const;
    bool frozen() const { return frozen_; }
    void freeze();
    void run();
    void advance(int64_t ticks);
    void set(int64_t ticks);

    // Publishes the clock in a page file at path (and its wake pipe at path + "-wake"); false
    // when the page cannot be made.
    bool share(const std::string& path);
    // Whether the page answers reads: not while the device fails its requests or is removed.
    void set_shared_reads(bool on);
    // The device's opens were dropped: readers holding one no longer take the page's ticks.
    void end_epoch();
    // Reads served from the page since the last call.
    uint64_t take_page_reads();

  private:
    void publish();
    void open_wake_pipe();

    bool frozen_ = false;
    int64_t offset_ = 0; // running: ticks = monotonic ticks + offset
    int64_t value_ = 0;  // frozen: the tick count
    clockpage::Page* page_ = nullptr;
    std::string page_path_;
    bool shared_reads_ = true;
    uint32_t epoch_ = 0;
    std::string wake_path_;
    int wake_fd_ = -1; // read and write end: writes never block and never find no reader
};
