// ipv4_format and the rotating mac_text buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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
        // Four bytes longer than the documented room, so an overrun lands in bytes the test owns
        // and can inspect.
        char buffer[IPV4_TEXT_SIZE + 4];
        // std::string::copy adds no NUL, so the terminator EXPECT_STREQ relies on has to come from
        // ipv4_format itself.
        std::string(sizeof buffer, '\x7f').copy(buffer, sizeof buffer);
        int n = ipv4_format(c.address, buffer, c.zeros);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(n, int(std::string(c.text).size()));
        EXPECT_EQ(buffer[IPV4_TEXT_SIZE], '\x7f'); // never past the documented room
    }
}

// Every byte value in every place, as the C library writes them.
TEST(Ipv4Format, EveryByteAsTheCLibraryWritesIt) {
    for (int v = 0; v < 256; ++v) {
        uint8_t address[4] = {uint8_t(v), uint8_t(255 - v), uint8_t(v / 2), uint8_t(v * 7)};
        for (int zeros = 0; zeros < 2; ++zeros) {
            char expected[32];
            snprintf(expected, sizeof expected, zeros ? "%03d.%03d.%03d.%03d" : "%d.%d.%d.%d",
                     address[0], address[1], address[2], address[3]);
            char buffer[IPV4_TEXT_SIZE];
            EXPECT_EQ(ipv4_format(address, buffer, zeros), int(strlen(expected)));
            EXPECT_STREQ(buffer, expected);
        }
    }
}

TEST(MacText, EveryByteAsTheCLibraryWritesIt) {
    for (int v = 0; v < 256; ++v) {
        // XOR with a constant still runs through all 256 values, in another order; v = 0x5a gives
        // 00. The fixed 0 and 0x0f check that a leading zero digit is kept.
        uint8_t mac[6] = {uint8_t(v), uint8_t(255 - v), 0, 0xff, uint8_t(v ^ 0x5a), 0x0f};
        char expected[20];
        snprintf(expected, sizeof expected, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                 mac[3], mac[4], mac[5]);
        EXPECT_STREQ(mac_text(mac), expected);
    }
}

TEST(MacText, FourBuffersUsedInTurn) {
    uint8_t mac[6] = {0x00, 0x40, 0xaf, 0x12, 0x34, 0x00};
    // The pointers are kept and read after the last call, so a buffer reused too early would show
    // a later call's text.
    const char* results[5];
    for (int i = 0; i < 5; ++i) {
        // The last byte names the call that wrote the text: i = 3 ends in a3.
        mac[5] = uint8_t(0xa0 + i);
        results[i] = mac_text(mac);
    }
    EXPECT_STREQ(results[1], "00:40:af:12:34:a1");
    EXPECT_STREQ(results[2], "00:40:af:12:34:a2");
    EXPECT_STREQ(results[3], "00:40:af:12:34:a3");
    // The fifth call took the first buffer back.
    EXPECT_EQ(results[4], results[0]);
    // The text is a4, not a0, because the fifth call overwrote what the first had returned.
    EXPECT_STREQ(results[0], "00:40:af:12:34:a4");
    EXPECT_NE(results[0], results[1]);
}

} // namespace
