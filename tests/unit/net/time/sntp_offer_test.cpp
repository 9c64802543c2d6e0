// The time server and time offset a DHCP server hands out: taken only where the device has
// none configured, never over a configured value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "net/time/sntp.h"
#include "params/param_fixture.h"

namespace {

class SntpOffer : public DeviceRoot {};

const uint8_t OFFERED_SERVER[4] = {192, 0, 2, 7};

TEST_F(SntpOffer, ServerIsTakenOnlyWhereNoneIsConfigured) {
    struct Case {
        const char* configured;
        bool taken;
        const char* after;
    } cases[] = {
        {"", true, "192.0.2.7"},
        {"clock.example", false, "clock.example"},
        {"192.0.2.1", false, "192.0.2.1"},
    };
    // The factory's time server counts as configured.
    start_with_params({});
    std::string factory = g_params.sntp_server;
    EXPECT_FALSE(sntp_offer_server(OFFERED_SERVER));
    EXPECT_EQ(g_params.sntp_server, factory);
    for (const auto& c : cases) {
        start_with_params({{"sntp_server", c.configured}});
        EXPECT_EQ(sntp_offer_server(OFFERED_SERVER), c.taken) << c.configured;
        EXPECT_STREQ(g_params.sntp_server, c.after) << c.configured;
        // The settings stored for the next start say the same.
        load_device();
        EXPECT_STREQ(g_params.sntp_server, c.after) << c.configured;
    }
}

TEST_F(SntpOffer, OffsetIsTakenInWholeHoursOnlyWhereNoneIsConfigured) {
    struct Case {
        const char* configured;
        int32_t offered_seconds;
        bool taken;
        int32_t after;
    } cases[] = {
        // An offer is stored in whole hours, cut toward zero.
        {"0", 9 * 3600, true, 9}, {"0", -5 * 3600 - 1800, true, -5}, {"3", 9 * 3600, false, 3},
        {"-8", 0, false, -8},     {"-8", 9 * 3600, false, -8},
    };
    for (const auto& c : cases) {
        start_with_params({{"sntp_tzone", c.configured}});
        EXPECT_EQ(sntp_offer_time_offset(c.offered_seconds), c.taken) << c.configured;
        EXPECT_EQ(g_params.sntp_tzone, c.after) << c.configured;
    }
}

} // namespace
