/*
 * Keeps time as a fixed value while frozen, or as an offset from the monotonic ticks while
 * running, and mirrors it to a shared page. Changes go through publish(), which does nothing until
 * share() has created the page.
 */
#include "sim_clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using clockpage::monotonic_ticks;

// Starts like a board's clock: ticks since the machine booted.
SimClock::SimClock() = default;

// Readers holding the page see the clock go away with the simulator.
SimClock::~SimClock() {
    if (!page_) return;
    // Switching shared reads off and raising the epoch must come before detach, since publish()
    // needs the page.
    shared_reads_ = false;
    end_epoch();
    clockpage::detach(page_);
    unlink(page_path_.c_str());
    if (wake_fd_ >= 0) close(wake_fd_);
    unlink(wake_path_.c_str());
}

int64_t SimClock::now() const {
    return frozen_ ? value_ : monotonic_ticks() + offset_;
}

void SimClock::freeze() {
    value_ = now();
    frozen_ = true;
    publish();
}

void SimClock::run() {
    // Resumes from the frozen value: 500 frozen at tick 2000 gives offset -1500. A clock already
    // running keeps its offset.
    if (frozen_) offset_ = value_ - monotonic_ticks();
    frozen_ = false;
    publish();
}

void SimClock::advance(int64_t ticks) {
    if (frozen_)
        value_ += ticks;
    else
        offset_ += ticks;
    publish();
}

void SimClock::set(int64_t ticks) {
    if (frozen_)
        value_ = ticks;
    else
        offset_ = ticks - monotonic_ticks();
    publish();
}

bool SimClock::share(const std::string& path) {
    page_path_ = path;
    clockpage::detach(page_);
    page_ = clockpage::create(path.c_str(), clockpage::State{});
    open_wake_pipe();
    publish();
    return page_ != nullptr;
}

void SimClock::set_shared_reads(bool on) {
    shared_reads_ = on;
    publish();
}

void SimClock::end_epoch() {
    ++epoch_;
    publish();
}

uint64_t SimClock::take_page_reads() {
    return page_ ? clockpage::take_reads(page_) : 0;
}

void SimClock::open_wake_pipe() {
    if (wake_fd_ >= 0) close(wake_fd_);
    wake_path_ = page_path_ + "-wake";
    unlink(wake_path_.c_str());
    wake_fd_ = -1;
    if (mkfifo(wake_path_.c_str(), 0600) == 0)
        wake_fd_ = open(wake_path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

void SimClock::publish() {
    if (!page_) return;
    clockpage::State s;
    s.mode = !shared_reads_ ? clockpage::MODE_ASK
             : frozen_      ? clockpage::MODE_FROZEN
                            : clockpage::MODE_RUNNING;
    // Absolute ticks when frozen, otherwise the offset a reader adds to its own monotonic ticks.
    s.value = frozen_ ? value_ : offset_;
    s.epoch = epoch_;
    clockpage::publish(page_, s);
    // A full pipe already holds a wake-up: nothing is lost when this byte is not taken.
    if (wake_fd_ >= 0) (void)!write(wake_fd_, "w", 1);
}
