// ipv4_format and the rotating mac_text buffers.
#include <gtest/gtest.h>

#include <string>

#include "pages/pages.h"

namespace {

TEST(Ipv4Format, WithAndWithoutLeadingZeros) {
    struct Case {
        uint8_t address[4];
        int zeros;
        const char* text;
    } cases[] = {
        {{192, 0, 2, 7}, 0, "192.0.2.7"},
        {{192, 0, 2, 7}, 1, "192.000.002.007"},
        {{0, 0, 0, 0}, 0, "0.0.0.0"},
        {{0, 0, 0, 0}, 1, "000.000.000.000"},
        {{255, 255, 255, 255}, 1, "255.255.255.255"},
    };
    for (const Case& c : cases) {
        char buffer[IPV4_TEXT_SIZE + 4];
        std::string(sizeof buffer, '\x7f').copy(buffer, sizeof buffer);
        int n = ipv4_format(c.address, buffer, c.zeros);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(n, int(std::string(c.text).size()));
        EXPECT_EQ(buffer[IPV4_TEXT_SIZE], '\x7f'); // never past the documented room
    }
}

TEST(MacText, FourBuffersUsedInTurn) {
    uint8_t mac[6] = {0x00, 0x40, 0xaf, 0x12, 0x34, 0x00};
    const char* results[5];
    for (int i = 0; i < 5; ++i) {
        mac[5] = uint8_t(0xa0 + i);
        results[i] = mac_text(mac);
    }
    EXPECT_STREQ(results[1], "00:40:af:12:34:a1");
    EXPECT_STREQ(results[2], "00:40:af:12:34:a2");
    EXPECT_STREQ(results[3], "00:40:af:12:34:a3");
    // The fifth call took the first buffer back.
    EXPECT_EQ(results[4], results[0]);
    EXPECT_STREQ(results[0], "00:40:af:12:34:a4");
    EXPECT_NE(results[0], results[1]);
}

} // namespace
