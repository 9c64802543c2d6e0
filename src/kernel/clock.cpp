// The 10 ms tick clock: read from the board, else from the process clock.
#include "kernel/clock_cache.h"
#include "kernel/kernel.h"
#include "platform/board_io.h"

#include <ctime>
#include <sys/times.h>
#include <unistd.h>

namespace {

Ticks (*g_source)() = nullptr;
Ticks g_start_ticks = 0;
ClockCache g_last_reading;

int64_t read_ns(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t monotonic_ns() {
    return read_ns(CLOCK_MONOTONIC);
}

// The host's tick-grained clock: always read without a system call, unlike the fine one on
// some hosts.
int64_t coarse_ns() {
    return read_ns(CLOCK_MONOTONIC_COARSE);
}

// The coarse clock's step (the host's timer tick); a whole board tick where it cannot be told.
int64_t coarse_step_ns() {
    static const int64_t step = [] {
        timespec res;
        if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return CLOCK_TICK_NS;
        int64_t ns = int64_t(res.tv_sec) * 1'000'000'000 + res.tv_nsec;
        return ns > 0 ? ns : CLOCK_TICK_NS;
    }();
    return step;
}

// times() counts in sysconf(_SC_CLK_TCK) units; the clock counts 10 ms ticks.
Ticks process_clock_ticks() {
    struct tms unused;
    Ticks raw = static_cast<Ticks>(static_cast<long>(times(&unused)));
    static const long per_second = sysconf(_SC_CLK_TCK);
    if (per_second <= 0 || per_second == TICKS_PER_SECOND) return raw;
    return raw / per_second * TICKS_PER_SECOND + raw % per_second * TICKS_PER_SECOND / per_second;
}

Ticks device_ticks() {
    if (g_board_fd >= 0) {
        int64_t ticks = 0;
        if (board_clock_read(g_board_fd, &ticks) >= 0) return ticks;
    }
    return process_clock_ticks();
}

} // namespace

void clock_set_source(Ticks (*source)()) {
    g_source = source;
    g_last_reading.forget();
}

Ticks clock_ticks() {
    if (g_source) return g_source();
    // Taken before the reads: a change during them makes the next call read again.
    uint32_t changes = board_clock_changes();
    int64_t coarse = coarse_ns();
    if (g_last_reading.current(coarse, changes)) return g_last_reading.ticks;
    int64_t now_ns = monotonic_ns();
    if (!g_last_reading.fresh(now_ns, changes))
        g_last_reading.store(device_ticks(), now_ns, changes);
    g_last_reading.confirm(now_ns, coarse);
    return g_last_reading.ticks;
}

void clock_new_moment() {
    if (!g_source &&
        g_last_reading.tick_holds(coarse_ns(), board_clock_changes(), coarse_step_ns()))
        return; // less than the coarse clock's step has passed, and the tick holds
    g_last_reading.new_moment();
}

int64_t clock_host_ns() {
    return monotonic_ns();
}

void clock_init() {
    g_last_reading.forget(); // the board device may have opened since the last reading
    g_start_ticks = clock_ticks();
}

Ticks clock_start_ticks() {
    return g_start_ticks;
}

Ticks clock_uptime() {
    return clock_ticks() - g_start_ticks;
}
