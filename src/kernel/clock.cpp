// The 10 ms tick clock: read from the board, else from the process clock.
#include "kernel/kernel.h"
#include "platform/board_io.h"

#include <sys/times.h>
#include <unistd.h>

namespace {

Ticks (*g_source)() = nullptr;
Ticks g_start_ticks = 0;

// times() counts in sysconf(_SC_CLK_TCK) units; the clock counts 10 ms ticks.
Ticks process_clock_ticks() {
    struct tms unused;
    Ticks raw = static_cast<Ticks>(static_cast<long>(times(&unused)));
    static const long per_second = sysconf(_SC_CLK_TCK);
    if (per_second <= 0 || per_second == TICKS_PER_SECOND) return raw;
    return raw / per_second * TICKS_PER_SECOND + raw % per_second * TICKS_PER_SECOND / per_second;
}

} // namespace

void clock_set_source(Ticks (*source)()) {
    g_source = source;
}

Ticks clock_ticks() {
    if (g_source) return g_source();
    if (g_board_fd >= 0) {
        int64_t ticks = 0;
        if (board_clock_read(g_board_fd, &ticks) >= 0) return ticks;
    }
    return process_clock_ticks();
}

void clock_init() {
    g_start_ticks = clock_ticks();
}

Ticks clock_start_ticks() {
    return g_start_ticks;
}

Ticks clock_uptime() {
    return clock_ticks() - g_start_ticks;
}
