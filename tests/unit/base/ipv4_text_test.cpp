// Dotted decimal address texts: the device's zero-padded form reads as decimal.
#include "base/ipv4_text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The address is compared only when ok is true; refused texts leave it zeroed.
struct ParseCase {
    const char* text;
    bool ok;
    uint8_t address[4];
};

// A part has one to three digits and a value up to 255, so "0100" is refused for its length though
// it would read as 100. Leading zeros don't mean octal: "077" is 77, not 63.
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
        // The nines show whether a refused text still wrote to the output.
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
    // Both settings of the zeros argument must read back to the same bytes; 77 would come back as
    // 63 if its padded form were taken as octal.
    for (int zeros = 0; zeros <= 1; ++zeros) {
        ASSERT_TRUE(ipv4_parse_decimal(ipv4_text(address, zeros), out));
        EXPECT_EQ(memcmp(out, address, 4), 0);
    }
}

} // namespace

namespace {

struct CanonicalCase {
    const char* text;
    const char* canonical; // null: no address, left as it is
};

// The prefix length follows the same pattern: one to three digits, at most 32, so "/024" becomes
// "/24" while "/0024", "/33" and a bare "/" are refused. Host names and IPv6 texts are refused
// too.
const CanonicalCase CANONICAL_CASES[] = {
    {"010.000.000.001", "10.0.0.1"},
    {"198.051.100.007", "198.51.100.7"},
    {"192.0.2.1", "192.0.2.1"},
    {"000.000.000.000", "0.0.0.0"},
    {"010.000.000.000/024", "10.0.0.0/24"},
    {"198.51.100.0/24", "198.51.100.0/24"},
    {"0.0.0.0/0", "0.0.0.0/0"},
    {"255.255.255.255/032", "255.255.255.255/32"},
    {"1.2.3.4/33", nullptr},
    {"1.2.3.4/", nullptr},
    {"1.2.3.4/0024", nullptr},
    {"1.2.3.4/2a", nullptr},
    {"0100.0.0.1", nullptr},
    {"256.0.0.1", nullptr},
    {"1.2.3", nullptr},
    {"mail.example.com", nullptr},
    {"2001:db8::1", nullptr},
    {"::/0", nullptr},
    {"", nullptr},
};

} // namespace

TEST(Ipv4Canonical, ZeroPaddedAddressesGetThePlainForm) {
    for (const CanonicalCase& c : CANONICAL_CASES) {
        // Filled beforehand so that a refusal can be seen to write nothing; on success the result
        // is the length of the new text, and 0 means refused.
        char out[IPV4_PREFIX_TEXT_SIZE] = "untouched";
        int n = ipv4_canonical(c.text, out);
        if (c.canonical) {
            EXPECT_STREQ(out, c.canonical) << c.text;
            EXPECT_EQ(n, static_cast<int>(strlen(c.canonical))) << c.text;
        } else {
            EXPECT_EQ(n, 0) << c.text;
            EXPECT_STREQ(out, "untouched") << c.text;
        }
    }
}
