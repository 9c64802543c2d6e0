// Fuzzes the time server's answer: the checks of mode, leap indicator and stratum, the match
// with our own request and the era of the transmit time. The input is taken as it came, and
// once more with its originate time set to our request's, so the deeper checks are reached.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kernel/kernel.h"
#include "net/time/sntp.h"

namespace {

constexpr int64_t kRequestSeconds = 1700000000; // when our request left
constexpr uint32_t kRequestMicroseconds = 250000;

Ticks fixed_clock() {
    return 360000;
}

bool header_acceptable(const uint8_t* reply) {
    unsigned leap = reply[0] >> 6;
    unsigned mode = reply[0] & 7;
    unsigned stratum = reply[1];
    return leap != 3 && mode == 4 && stratum >= 1 && stratum <= 15;
}

uint32_t transmit_seconds(const uint8_t* reply) {
    return static_cast<uint32_t>(reply[40]) << 24 | static_cast<uint32_t>(reply[41]) << 16 |
           static_cast<uint32_t>(reply[42]) << 8 | reply[43];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    clock_set_source(fixed_clock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SntpState state;
    sntp_fill_request(&state, kRequestSeconds, kRequestMicroseconds);
    // Only the bytes given: ASan sees any read past the datagram.
    auto reply = std::make_unique<uint8_t[]>(size ? size : 1);
    memcpy(reply.get(), data, size);
    sntp_accept(&state, reply.get(), size);

    if (size < SNTP_PACKET_SIZE) {
        if (sntp_accept(&state, reply.get(), size)) __builtin_trap();
        return 0;
    }
    memcpy(reply.get() + 24, state.request + 40, 8);
    SntpState fresh;
    sntp_fill_request(&fresh, kRequestSeconds, kRequestMicroseconds);
    uint32_t seconds = transmit_seconds(reply.get());
    bool expected = header_acceptable(reply.get()) && seconds != 0;
    if (sntp_accept(&fresh, reply.get(), size) != (expected ? 1 : 0)) __builtin_trap();
    if (!expected) return 0;
    // The time taken lies in the 136 years around the era boundary of 2036.
    int64_t unix_seconds = fresh.unix_seconds;
    if (fresh.seconds != seconds || unix_seconds != ntp_to_unix(seconds)) __builtin_trap();
    if (unix_seconds < -int64_t{NTP_UNIX_OFFSET} + (int64_t{1} << 31) ||
        unix_seconds >= (int64_t{1} << 32) + (int64_t{1} << 31) - NTP_UNIX_OFFSET)
        __builtin_trap();
    return 0;
}
