// Setting the wall clock: the one place the daemon changes the system time.
#include "platform/platform.h"

#include <sys/time.h>

int sys_set_wall_clock(int64_t unix_seconds) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(unix_seconds);
    return settimeofday(&tv, nullptr);
}
