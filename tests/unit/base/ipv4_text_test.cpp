// Dotted decimal address texts: the device's zero-padded form reads as decimal.
#include "base/ipv4_text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct ParseCase {
    const char* text;
    bool ok;
    uint8_t address[4];
};

const ParseCase PARSE_CASES[] = {
    {"192.0.2.1", true, {192, 0, 2, 1}},
    {"010.000.000.077", true, {10, 0, 0, 77}},
    {"255.255.255.255", true, {255, 255, 255, 255}},
    {"0.0.0.0", true, {0, 0, 0, 0}},
    {"256.0.0.1", false, {}},
    {"0100.0.0.1", false, {}},
    {"1.2.3", false, {}},
    {"1.2.3.4.5", false, {}},
    {"1.2.3.4 ", false, {}},
    {"1..3.4", false, {}},
    {"", false, {}},
    {"a.b.c.d", false, {}},
    {"-1.2.3.4", false, {}},
};

TEST(Ipv4ParseDecimal, TableOfTexts) {
    for (const ParseCase& c : PARSE_CASES) {
        uint8_t out[4] = {9, 9, 9, 9};
        EXPECT_EQ(ipv4_parse_decimal(c.text, out), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(memcmp(out, c.address, 4), 0) << c.text;
        else
            EXPECT_EQ(out[0], 9) << c.text << ": written though refused";
    }
}

TEST(Ipv4ParseDecimal, ReadsBackWhatItFormats) {
    const uint8_t address[4] = {10, 0, 0, 77};
    uint8_t out[4];
    for (int zeros = 0; zeros <= 1; ++zeros) {
        ASSERT_TRUE(ipv4_parse_decimal(ipv4_text(address, zeros), out));
        EXPECT_EQ(memcmp(out, address, 4), 0);
    }
}

} // namespace
