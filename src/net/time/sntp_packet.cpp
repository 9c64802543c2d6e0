// SNTP requests and the checks of an answer before it sets the clock.
#include "net/time/sntp.h"

#include "net/time/time_base.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

constexpr size_t ORIGINATE_AT = 24;
constexpr size_t TRANSMIT_AT = 40;

} // namespace

int64_t ntp_to_unix(uint32_t ntp_seconds) {
    // RFC 4330: with the top bit clear the time is in the era after 7 February 2036.
    int64_t seconds = ntp_seconds;
    if (!(ntp_seconds & 0x80000000u)) seconds += int64_t{1} << 32;
    return seconds - NTP_UNIX_OFFSET;
}

void sntp_fill_request(SntpState* state, int64_t unix_seconds, uint32_t microseconds) {
    uint8_t* p = state->request;
    memset(p, 0, SNTP_PACKET_SIZE);
    p[0] = 0x1B;              // leap indicator 0, version 3, mode 3 (client)
    p[2] = 4;                 // poll
    p[3] = 1;                 // precision
    put32(p + 4, 0x00010000); // root delay
    put32(p + 8, 0x00010000); // root dispersion
    uint32_t seconds = static_cast<uint32_t>(unix_seconds + NTP_UNIX_OFFSET); // wraps in 2036
    uint32_t fraction = microseconds * 4294u + (microseconds * 1981u) / 2048u;
    put32(p + TRANSMIT_AT, seconds);
    put32(p + TRANSMIT_AT + 4, fraction);
}

int sntp_accept(SntpState* state, const uint8_t* reply, size_t length) {
    if (length < SNTP_PACKET_SIZE) return 0;
    unsigned leap = reply[0] >> 6;
    unsigned mode = reply[0] & 7;
    unsigned stratum = reply[1];
    if (leap == 3 || mode != 4 || stratum == 0 || stratum > 15) return 0;
    // Only the answer to our own request: its originate time is our transmit time.
    if (memcmp(reply + ORIGINATE_AT, state->request + TRANSMIT_AT, 8) != 0) return 0;
    uint32_t seconds = get32(reply + TRANSMIT_AT);
    if (seconds == 0) return 0;
    state->seconds = seconds;
    state->fraction = get32(reply + TRANSMIT_AT + 4);
    state->ticks = clock_ticks();
    state->unix_seconds = ntp_to_unix(seconds);
    state->unix_microseconds = 0;
    time_base_set(state->unix_seconds, state->ticks);
    return 1;
}

int sntp_set_time(SntpState* state, const uint8_t* reply, size_t length) {
    if (!sntp_accept(state, reply, length)) return 0;
    // Without the right to set the clock (tests, a restricted board) the time base still holds.
    static bool failure_logged = false;
    if (sys_set_wall_clock(state->unix_seconds) != 0 && !failure_logged) {
        failure_logged = true;
        fprintf(stderr, "settimeofday: %s\n", strerror(errno));
    }
    return 1;
}
