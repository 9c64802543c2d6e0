// Values of SET_NETWORK lines: nothing from a parameter or a credential can end the value or
// add a line; the Wi-Fi Direct group owner's SSID and passphrase.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "net/wifi/wifi.h"

namespace {

TEST(WpaValue, QuotedWhenPrintableElseHex) {
    const char* cases[][2] = {
        {"Lab", "\"Lab\""},
        {"", "\"\""},
        {"a\"b", "\"a\"b\""},             // read up to the last quote: kept as it is
        {"x\" ENABLE", "\"x\" ENABLE\""}, // stays one value
        {"a\nSET_NETWORK 0 x", "610a5345545f4e4554574f524b20302078"},
        {"tab\there", "7461620968657265"},
        {"Caf\xc3\xa9", "436166c3a9"},
        {"\r", "0d"},
    };
    for (const auto& c : cases) {
        char out[128];
        ASSERT_TRUE(wpa_value(c[0], out, sizeof out)) << c[0];
        EXPECT_STREQ(out, c[1]);
        EXPECT_EQ(strchr(out, '\n'), nullptr);
    }
}

TEST(WpaValue, RefusedWhenItDoesNotFit) {
    char out[8];
    EXPECT_FALSE(wpa_value("1234567", out, sizeof out)); // with quotes: 9 bytes
    EXPECT_TRUE(wpa_value("12345", out, sizeof out));
    EXPECT_FALSE(wpa_value("\n\n\n\n", out, sizeof out)); // 8 digits and the NUL
}

TEST(WpaValue, WepKeys) {
    const char* cases[][2] = {
        {"0x0102030405", "0102030405"},
        {"0XABCDEF0123", "ABCDEF0123"},
        {"0x01 ENABLE", "\"0x01 ENABLE\""}, // not all digits: quoted
        {"0x", "\"0x\""},
        {"abcde", "\"abcde\""},
        {"ab\ncd", "61620a6364"},
    };
    for (const auto& c : cases) {
        char out[64];
        ASSERT_TRUE(wpa_wep_value(c[0], out, sizeof out)) << c[0];
        EXPECT_STREQ(out, c[1]);
    }
}

TEST(WpaValue, PreSharedKeys) {
    std::string hex64(64, 'a');
    std::string text63(63, 'b');
    struct Case {
        std::string key;
        bool ok;
        std::string value;
    } cases[] = {
        {hex64, true, hex64},                 // a hexadecimal key: unquoted
        {text63, true, "\"" + text63 + "\""}, // a passphrase: quoted
        {"pass\"word", true, "\"pass\"word\""},
        {std::string(64, 'g'), false, ""}, // 64 characters, not hexadecimal
        {"short", false, ""},              // under 8
        {"pass\nword", false, ""},         // a line end
        {"passw\xc3\xb6rd", false, ""},    // not ASCII
    };
    for (const Case& c : cases) {
        char out[128];
        EXPECT_EQ(wpa_psk_value(c.key.c_str(), out, sizeof out), c.ok) << c.key;
        if (c.ok) {
            EXPECT_EQ(out, c.value);
        }
    }
}

TEST(WpaValue, PlainLines) {
    EXPECT_TRUE(wpa_plain_line("eap_workaround 0"));
    EXPECT_TRUE(wpa_plain_line(""));
    EXPECT_FALSE(wpa_plain_line("x 1\nENABLE_NETWORK 0"));
    EXPECT_FALSE(wpa_plain_line("x\r"));
    EXPECT_FALSE(wpa_plain_line("x\x7f"));
}

TEST(WifiText, ControlCharactersStripped) {
    const char* cases[][3] = {
        {"ssid=a\x1b[2Jb\n", "ssid=a[2Jb\n", "ssid=a[2Jb"},
        {"x\ry\tz\x7f", "xyz", "xyz"},
        {"", "", ""},
        {"plain", "plain", "plain"},
    };
    for (const auto& c : cases) {
        std::string lines = c[0], one = c[0];
        EXPECT_EQ(wifi_strip_controls(lines.data(), true), strlen(c[1]));
        EXPECT_STREQ(lines.c_str(), c[1]);
        wifi_strip_controls(one.data(), false);
        EXPECT_STREQ(one.c_str(), c[2]);
    }
}

TEST(P2pGroupOwner, SsidRule) {
    char out[64];
    p2p_go_ssid("NP1U", "-Office", out, sizeof out);
    EXPECT_STREQ(out, "DIRECT-NP1U-Office");
    p2p_go_ssid("A-very-long-device-name-of-forty-chars!!", "-xy", out, sizeof out);
    EXPECT_STREQ(out, "DIRECT-A-very-long-device-nam-xy"); // 22 of the name
    p2p_go_ssid("Name", std::string(30, 'p').c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), "DIRECT-" + std::string(30, 'p'));
}

TEST(P2pGroupOwner, PassphraseFromTheRandomSource) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        char pass[9];
        ASSERT_TRUE(p2p_go_passphrase(pass));
        EXPECT_EQ(strlen(pass), 8u);
        for (char c : std::string(pass))
            EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << pass;
        seen.insert(pass);
    }
    EXPECT_GT(seen.size(), 18u); // not one value for the device
}

} // namespace
