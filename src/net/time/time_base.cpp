// The time base and the formatting of tick counts as local dates and times.
#include "net/time/time_base.h"

#include <ctime>

namespace {

struct TimeBase {
    bool valid = false;
    int64_t unix_seconds = 0;
    Ticks ticks = 0;
};
TimeBase g_base;

// Whole seconds from the base to `ticks`, rounded towards the earlier second.
int64_t seconds_since_base(Ticks ticks) {
    Ticks delta = ticks - g_base.ticks;
    int64_t seconds = delta / TICKS_PER_SECOND;
    if (delta % TICKS_PER_SECOND < 0) seconds -= 1;
    return seconds;
}

} // namespace

void time_base_set(int64_t unix_seconds, Ticks ticks) {
    g_base.valid = true;
    g_base.unix_seconds = unix_seconds;
    g_base.ticks = ticks;
}

void time_base_clear() {
    g_base = TimeBase{};
}

bool time_base_valid() {
    return g_base.valid;
}

void time_format(char* buffer, size_t size, Ticks ticks, const char* format) {
    if (!buffer || size == 0) return;
    buffer[0] = '\0';
    if (!g_base.valid || !format) return;
    time_t when = static_cast<time_t>(g_base.unix_seconds + seconds_since_base(ticks));
    struct tm local {};
    if (!localtime_r(&when, &local)) return;
    // strftime leaves the buffer undefined when the text does not fit: show nothing then.
    if (strftime(buffer, size, format, &local) == 0) buffer[0] = '\0';
}
