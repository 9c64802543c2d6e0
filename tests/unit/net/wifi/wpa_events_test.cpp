// The event table's prefixes, the BSSID readers and the WPS credential attributes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/wifi/wifi.h"

namespace {

// The rest field is the text expected after the matched prefix; for WEV_COUNT, which stands for no
// match, it is the whole message.
struct EventCase {
    const char* message;
    int event;
    const char* rest;
};

TEST(WifiEvents, PrefixTable) {
    const EventCase cases[] = {
        {"<3>CTRL-EVENT-BSS-ADDED 0 02:00:00:00:00:01", WEV_BSS_ADDED, " 0 02:00:00:00:00:01"},
        {"<3>CTRL-EVENT-BSS-REMOVED 1 02:00:00:00:00:01", WEV_BSS_REMOVED, " 1 02:00:00:00:00:01"},
        {"<3>CTRL-EVENT-SCAN-RESULTS ", WEV_SCAN_RESULTS, " "},
        {"<3>CTRL-EVENT-CONNECTED - Connection to 02:00:00:00:00:01 completed", WEV_CONNECTED,
         " - Connection to 02:00:00:00:00:01 completed"},
        {"<3>WPS-TIMEOUT", WEV_WPS_TIMEOUT, ""},
        {"<3>CTRL-EVENT-DISCONNECTED bssid=x", WEV_DISCONNECTED, " bssid=x"},
        {"<3>WPS-CRED-RECEIVED 100e", WEV_WPS_CRED, " 100e"},
        {"<3>AP-STA-CONNECTED 02:00:00:00:00:09", WEV_AP_STA_CONNECTED, " 02:00:00:00:00:09"},
        {"<3>P2P-GROUP-STARTED p2p-wlan0-0 GO", WEV_P2P_GROUP_STARTED, " p2p-wlan0-0 GO"},
        {"<3>WPS-OVERLAP-DETECTED PBC session overlap", WEV_WPS_OVERLAP, ""},
        {"<3>WPS-OVERLAP-DETECTED", WEV_COUNT, "<3>WPS-OVERLAP-DETECTED"},
        {"<2>CTRL-EVENT-CONNECTED", WEV_COUNT, "<2>CTRL-EVENT-CONNECTED"},
        {"CTRL-EVENT-CONNECTED", WEV_COUNT, "CTRL-EVENT-CONNECTED"},
        {"<3>CTRL-EVENT-EAP-SUCCESS", WEV_COUNT, "<3>CTRL-EVENT-EAP-SUCCESS"},
        {"", WEV_COUNT, ""},
    };
    // The table shows that the <3> belongs to the prefix, since the same event with <2> or without
    // a level matches nothing. The overlap event's prefix runs to the end of "PBC session
    // overlap", so its rest is empty and the shorter message is not recognized.
    for (const EventCase& c : cases) {
        const char* rest;
        size_t n;
        EXPECT_EQ(wifi_event_match(c.message, strlen(c.message), &rest, &n), c.event) << c.message;
        EXPECT_EQ(std::string(rest, n), c.rest) << c.message;
    }
}

// The reader skips blanks, the id word and the blanks after it, then takes 17 characters. Text
// after the address is left out, as the " extra" row shows. A nullptr in the second column means
// that no BSSID may be found.
TEST(WifiEvents, BssidOfBssEvents) {
    const char* cases[][2] = {
        {" 0 02:00:00:00:00:01", "02:00:00:00:00:01"},
        {"  17\t02:00:00:00:00:0a\n", "02:00:00:00:00:0a"},
        {" 123 02:00:00:00:00:01 extra", "02:00:00:00:00:01"},
        {" 0 02:00:00:00:00:0", nullptr},    // 19 characters: ignored
        {" 012345678901234567890", nullptr}, // an id word and nothing after it
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const char* bssid;
        size_t n;
        bool found = wifi_event_bss(c[0], strlen(c[0]), &bssid, &n);
        EXPECT_EQ(found, c[1] != nullptr) << c[0];
        if (c[1]) {
            // The BSSID is compared through its length because more text can follow it in the
            // message.
            EXPECT_EQ(std::string(bssid, n), c[1]);
        }
    }
}

TEST(WifiEvents, ConnectedBssid) {
    uint8_t b[6];
    const char ok[] = " - Connection to 02:1a:00:ff:00:01 completed [id=0 id_str=]";
    EXPECT_TRUE(wifi_connected_bssid(ok, strlen(ok), b));
    const uint8_t want[6] = {0x02, 0x1a, 0x00, 0xff, 0x00, 0x01};
    EXPECT_EQ(memcmp(b, want, 6), 0);
    // No BSSID: six zeros.
    for (const char* text : {" - Connection to ", " - Connection to 02:1a:zz", "", " x"}) {
        // The fill with 0xAA makes leftovers visible: the zeros have to come from the call itself.
        // In the 02:1a:zz case two bytes are readable before the bad digits, and even those must
        // not remain in the result.
        memset(b, 0xAA, 6);
        EXPECT_FALSE(wifi_connected_bssid(text, strlen(text), b)) << text;
        const uint8_t zero[6] = {};
        EXPECT_EQ(memcmp(b, zero, 6), 0);
    }
}

// Builds one attribute: type and length as two bytes each, high byte first, then the value. For
// 0x1045 and "Home" the bytes are 10 45 00 04 48 6f 6d 65. The length field holds 16 bits, so a
// value has to stay below 65536 bytes.
std::string attr(uint16_t type, const std::string& value) {
    std::string a;
    a.push_back(static_cast<char>(type >> 8));
    a.push_back(static_cast<char>(type & 0xFF));
    a.push_back(static_cast<char>(value.size() >> 8));
    a.push_back(static_cast<char>(value.size() & 0xFF));
    return a + value;
}

std::string be16(uint16_t v) {
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    // The unsigned type matters: a byte such as 0xff held in a signed char would be negative and
    // index before the start of digits.
    for (unsigned char c : bytes) {
        h.push_back(digits[c >> 4]);
        h.push_back(digits[c & 15]);
    }
    return h;
}

// Nests the single attributes inside one of type 0x100E and writes it as hex digits. The leading
// space and the line end imitate what follows the event's prefix in a message. The index goes in
// as a raw byte, so 3 is sent as 03 and not as the character '3'.
std::string credential(uint16_t auth, uint16_t encr, const std::string& key, uint8_t index = 1) {
    std::string inner = attr(0x1026, "\x01") + attr(0x1045, "Home") + attr(0x1003, be16(auth)) +
                        attr(0x100F, be16(encr)) + attr(0x1028, std::string(1, char(index))) +
                        attr(0x1027, key) + attr(0x1020, std::string(6, '\x02'));
    return " " + hex(attr(0x100E, inner)) + "\n";
}

// The auth and encr values are bit masks: 0x22 is 0x20 with 0x02, and 0x0C is 0x08 with 0x04. A
// comparison with single values alone would miss such mixed credentials.
TEST(WpsCredential, AttributesAndTheEncryptionTheySelect) {
    struct Case {
        uint16_t auth, encr;
        int encrypt;
    } cases[] = {
        {0x01, 0x01, 0}, // open, none
        {0x01, 0x02, 1}, // open, WEP
        {0x04, 0x02, 2}, // shared, WEP
        {0x02, 0x04, 7}, // WPA-PSK, TKIP
        {0x08, 0x08, 7}, // WPA, AES
        {0x20, 0x08, 8}, // WPA2-PSK, AES
        {0x22, 0x0C, 8}, // WPA and WPA2 with AES: the later rule wins
        {0x10, 0x01, 0},
    };
    for (const Case& c : cases) {
        std::string text = credential(c.auth, c.encr, "secretkey", 3);
        WpsCredential cred;
        // A failed parse ends the test here, so the expectations below do not read a credential
        // that was never filled.
        ASSERT_TRUE(wps_cred_parse(text.data(), text.size(), &cred));
        // The SSID is compared by its stored length, without counting on a terminator.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(cred.ssid), cred.ssid_length), "Home");
        EXPECT_EQ(cred.auth_type, c.auth);
        EXPECT_EQ(cred.encr_type, c.encr);
        EXPECT_EQ(cred.key_index, 3);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(cred.key), cred.key_length), "secretkey");
        EXPECT_EQ(cred.mac[0], 2);
        EXPECT_EQ(wps_cred_encrypt(cred), c.encrypt) << c.auth << "/" << c.encr;
    }
}

TEST(WpsCredential, UnreadableAttributes) {
    WpsCredential cred;
    std::string too_long = " " + hex(attr(0x1045, std::string(33, 'x'))); // SSID over 32
    // Twelve digits are six bytes, 10 45 00 04 48 6f: the length says four but two bytes of the
    // value are left.
    std::string cut = hex(attr(0x1045, "Home")).substr(0, 12);            // length beyond
    std::string huge = std::string(4096, '0');
    for (const std::string& text :
         {std::string(""), std::string("1"), std::string("zz"), too_long, cut, huge}) {
        EXPECT_FALSE(wps_cred_parse(text.data(), text.size(), &cred)) << text.substr(0, 40);
    }
}

} // namespace
