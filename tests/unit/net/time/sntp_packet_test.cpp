// SNTP on the fake kernel clock: the request's bytes, which answers are taken, the time base
// they set (and the dates formatted from it), and the NTP era after 2036.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kernel_clock.h"
#include "net/time/sntp.h"
#include "net/time/time_base.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the value high byte first, as NTP fields are sent, whatever the byte order of the
// machine.
void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Runs each test at tick 5000 with no time base, an empty SNTP state and the zone set to UTC. The
// time base and TZ outlive a single test, so both are cleared or restored afterwards.
class SntpTest : public ::testing::Test, protected FakeKernelClock {
  protected:
    void SetUp() override {
        install_fake_clock(5000);
        time_base_clear();
        state_ = SntpState{};
        const char* tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        // Copied at once, since the setenv below may invalidate the pointer getenv returned.
        if (tz) saved_ = tz;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        time_base_clear();
        remove_fake_clock();
        if (had_tz_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // A server answer to the last request: mode 4, the given stratum and leap indicator.
    Bytes answer(uint32_t transmit_seconds, uint8_t stratum = 2, uint8_t leap = 0,
                 uint8_t mode = 4) const {
        Bytes r(SNTP_PACKET_SIZE, 0);
        // Leap indicator in the top two bits, version 4 in the next three, mode in the low three:
        // 0x24 for an ordinary server answer.
        r[0] = static_cast<uint8_t>(leap << 6 | 4 << 3 | mode);
        r[1] = stratum;
        // Takes the transmit time of the request as it is now, so sntp_fill_request must run
        // before an answer is built.
        memcpy(&r[24], &state_.request[40], 8); // originate = our transmit time
        put32(&r[40], transmit_seconds);
        // The top bit of the fraction stands for half a second.
        put32(&r[44], 0x80000000u);
        return r;
    }
    SntpState state_;
    bool had_tz_ = false;
    std::string saved_;
};

TEST_F(SntpTest, RequestBytes) {
    sntp_fill_request(&state_, 1767225600, 500000); // 2026-01-01 00:00:00.5 UTC
    // The initialiser fills the rest with zeros, so the comparison also requires bytes 12 to 39 of
    // the request to be zero.
    const uint8_t expected[40] = {0x1B, 0, 4, 1, 0, 1, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(memcmp(state_.request, expected, 40), 0);
    uint32_t seconds = 1767225600u + NTP_UNIX_OFFSET;
    // Microseconds to units of 1/2^32 s without leaving 32 bits: 4294 + 1981/2048 is close to 2^32
    // / 10^6. For 500000 this gives 2147483642, 6 below the exact half.
    uint32_t fraction = 500000u * 4294u + (500000u * 1981u) / 2048u;
    uint8_t transmit[8];
    put32(transmit, seconds);
    put32(transmit + 4, fraction);
    EXPECT_EQ(memcmp(state_.request + 40, transmit, 8), 0);
}

TEST_F(SntpTest, AcceptedAnswerSetsTheTimeBase) {
    sntp_fill_request(&state_, 1767225600, 0);
    Bytes r = answer(1767225600u + NTP_UNIX_OFFSET + 3600);
    ASSERT_EQ(sntp_accept(&state_, r.data(), r.size()), 1);
    EXPECT_EQ(state_.ticks, 5000);
    EXPECT_EQ(state_.unix_seconds, 1767229200);
    EXPECT_EQ(state_.fraction, 0x80000000u);
    char text[40];
    // 250 ticks are 2.5 s. The text shows :02 and not :03, so the half second in the answer's
    // fraction is kept in the state but not counted in the formatted time.
    time_format(text, sizeof text, now + 250, "%F %T");
    EXPECT_STREQ(text, "2026-01-01 01:00:02");
}

TEST_F(SntpTest, RefusedAnswersLeaveTheTimeBase) {
    sntp_fill_request(&state_, 1767225600, 0);
    const uint32_t t = 1767225600u + NTP_UNIX_OFFSET;
    struct Case {
        const char* what;
        Bytes reply;
    };
    Bytes wrong_origin = answer(t);
    Bytes short_packet = answer(t);
    short_packet.pop_back();
    // Byte 31 is the last byte of the originate time, so a difference in a single low bit must be
    // enough for a refusal.
    wrong_origin[31] ^= 1;
    std::vector<Case> cases = {
        {"leap indicator 3 (not synchronised)", answer(t, 2, 3)},
        {"stratum 0 (kiss of death)", answer(t, 0)},
        {"stratum 16", answer(t, 16)},
        {"transmit seconds 0", answer(0)},
        {"client mode, not a server", answer(t, 2, 0, 3)},
        {"broadcast mode", answer(t, 2, 0, 5)},
        {"originate not our request", wrong_origin},
        {"short packet", short_packet},
    };
    // All cases answer the same request. A refusal must not use it up, as a good answer to it is
    // still accepted after the loop.
    for (const auto& c : cases) {
        EXPECT_EQ(sntp_accept(&state_, c.reply.data(), c.reply.size()), 0) << c.what;
        EXPECT_FALSE(time_base_valid()) << c.what;
        EXPECT_EQ(state_.ticks, 0) << c.what;
    }
    Bytes ok = answer(t, 15, 2); // stratum 15 and a leap second warning are fine
    EXPECT_EQ(sntp_accept(&state_, ok.data(), ok.size()), 1);
    EXPECT_TRUE(time_base_valid());
}

TEST_F(SntpTest, LaterAnswerReplacesTheBase) {
    sntp_fill_request(&state_, 1767225600, 0);
    Bytes first = answer(1767225600u + NTP_UNIX_OFFSET);
    ASSERT_EQ(sntp_accept(&state_, first.data(), first.size()), 1);
    // 6400 ticks are 64 s, matching the second request's time. The server says 100 s instead, and
    // the new base must follow the server: 00:01:40 at tick 5000 + 6400 = 11400.
    now += 6400;
    sntp_fill_request(&state_, 1767225664, 0);
    Bytes second = answer(1767225600u + NTP_UNIX_OFFSET + 100);
    ASSERT_EQ(sntp_accept(&state_, second.data(), second.size()), 1);
    EXPECT_EQ(state_.ticks, 11400);
    char text[40];
    time_format(text, sizeof text, now, "%T");
    EXPECT_STREQ(text, "00:01:40");
    // The first answer cannot come back late and set the time again.
    EXPECT_EQ(sntp_accept(&state_, first.data(), first.size()), 0);
}

// The top bit of the NTP seconds picks the era. With it set the value counts from 1900; with it
// clear 2^32 is added first, so 1 becomes 1 + 4294967296 - 2208988800 = 2085978497.
TEST_F(SntpTest, EraAfter2036) {
    struct Case {
        uint32_t ntp;
        int64_t unix_seconds;
    } cases[] = {
        {0xFFFFFFFFu, 2085978495},     // 2036-02-07 06:28:15, last second of era 0
        {0x00000000u + 1, 2085978497}, // the next era
        {0x80000000u, -61505152},      // 1968-01-20 03:14:08, first of era 0 in use
        {1767225600u + NTP_UNIX_OFFSET, 1767225600},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ntp_to_unix(c.ntp), c.unix_seconds) << c.ntp;

    // A request sent after the wrap carries the NTP seconds modulo 2^32.
    sntp_fill_request(&state_, 2085978496 + 10, 0);
    uint8_t expected[4];
    put32(expected, 10);
    EXPECT_EQ(memcmp(state_.request + 40, expected, 4), 0);
    // The answer's small value must also be placed in the next era, 20 s after the wrap, and not
    // in 1900.
    Bytes r = answer(20);
    ASSERT_EQ(sntp_accept(&state_, r.data(), r.size()), 1);
    EXPECT_EQ(state_.unix_seconds, 2085978496 + 20);
}

} // namespace
