// The readers of STATUS and BSS replies, the channel numbering and the RSN decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text_out.h"
#include "net/wifi/wifi.h"

namespace {

struct FindCase {
    const char* key;
    const char* reply;
    size_t out_size;
    const char* value;
};

TEST(WifiStatusReply, FindsTheValueOfALineBeginningWithTheKey) {
    const FindCase cases[] = {
        {"ssid=", "bssid=02:00:00:00:00:01\nssid=Lab\nid=0\n", 64, "Lab"},
        {"ssid=", "wpa_state=SCANNING\n", 64, ""}, // no such line
        {"bssid=", "xbssid=1\nbssid=02:00:00:00:00:02\n", 64, "02:00:00:00:00:02"},
        {"bssid=", "ssid=bssid=x\n", 64, ""},                   // not at a line start
        {"wpa_state=", "wpa_state=COMPLETED", 64, "COMPLETED"}, // last line, no end
        {"ssid=", "ssid=a\r\n", 64, "a"},                       // CR before LF dropped
        {"ssid=", "ssid=0123456789\n", 5, "0123"},              // cut to the buffer
        {"uuid=", "ssid=\nuuid=\n", 64, ""},
    };
    for (const FindCase& c : cases) {
        char out[64];
        memset(out, 'X', sizeof out);
        int n = text_find_value(c.key, c.reply, strlen(c.reply), out, c.out_size);
        EXPECT_STREQ(out, c.value) << c.key << " in " << c.reply;
        EXPECT_EQ(n, static_cast<int>(strlen(c.value)));
    }
}

TEST(WifiStatusReply, ReadsOnlyTheGivenLength) {
    const char reply[] = "ssid=abcdef";
    char out[32];
    EXPECT_EQ(text_find_value("ssid=", reply, 8, out, sizeof out), 3);
    EXPECT_STREQ(out, "abc");
}

TEST(WifiChannel, FromFrequency) {
    const int cases[][2] = {{2412, 1}, {2437, 6},   {2472, 13},  {2484, 14},  {2400, 0},
                            {2413, 0}, {2477, 0},   {5180, 36},  {5035, 7},   {5865, 173},
                            {5870, 0}, {4920, 184}, {4915, 183}, {4980, 196}, {4985, 0},
                            {0, 0},    {-5, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(wifi_channel(c[0]), c[1]) << c[0];
}

struct BssCase {
    const char* reply;
    const char* bssid;
    const char* ssid;
    int freq, channel, level, ie_length;
};

TEST(WifiBssReply, EntriesFromTheReply) {
    const BssCase cases[] = {
        {"id=3\nbssid=02:00:00:00:00:01\nfreq=2437\nlevel=-40\nssid=Lab\nflags=[ESS]\n",
         "02:00:00:00:00:01", "Lab", 2437, 6, -40, 0},
        // The SSID element stands in for a missing ssid line.
        {"bssid=02:00:00:00:00:02\nie=0003616263\n", "02:00:00:00:00:02", "abc", 0, 0, 0, 7},
        // An odd count of digits is ignored.
        {"bssid=b\nie=00036162636\n", "b", nullptr, 0, 0, 0, 0},
        // Bad digits are ignored too.
        {"bssid=b\nie=00zz\n", "b", nullptr, 0, 0, 0, 0},
        // An ssid line wins over the element, whichever comes first.
        {"ssid=line\nie=0003616263\n", nullptr, "line", 0, 0, 0, 7},
        // A zero-length SSID element names nothing.
        {"ie=0000\n", nullptr, nullptr, 0, 0, 0, 4},
        // An element length beyond the bytes is cut at their end.
        {"ie=00096162\n", nullptr, "ab", 0, 0, 0, 6},
        // The first bssid stays; unknown keys and lines without "=" are passed over.
        {"bssid=first\nbssid=second\nnoise\nqual=3\nfreq=5180\n", "first", nullptr, 5180, 36, 0, 0},
        // No line end at the end; CR LF lines.
        {"ssid=cr\r\nlevel=-7", nullptr, "cr", 0, 0, -7, 0},
    };
    for (const BssCase& c : cases) {
        WifiBss* e = wifi_bss_new();
        wifi_bss_parse(e, c.reply, strlen(c.reply));
        SCOPED_TRACE(c.reply);
        if (c.bssid)
            EXPECT_STREQ(e->bssid, c.bssid);
        else
            EXPECT_EQ(e->bssid, nullptr);
        if (c.ssid)
            EXPECT_STREQ(e->ssid, c.ssid);
        else
            EXPECT_EQ(e->ssid, nullptr);
        EXPECT_EQ(e->freq, c.freq);
        EXPECT_EQ(e->channel, c.channel);
        EXPECT_EQ(e->level, c.level);
        EXPECT_EQ(e->ie_length, c.ie_length);
        if (e->ie) {
            EXPECT_EQ(e->ie[e->ie_length - 2], 0);
            EXPECT_EQ(e->ie[e->ie_length - 1], 0);
        }
        wifi_bss_free(e);
    }
}

TEST(WifiBssReply, TextsFromTheAirAreBounded) {
    std::string reply = "ssid=" + std::string(500, 'S') + "\nflags=" + std::string(5000, 'F') +
                        "\nbssid=" + std::string(100, 'B') + "\nie=00ff" +
                        std::string(2 * 255, 'a') + "\n";
    WifiBss* e = wifi_bss_new();
    wifi_bss_parse(e, reply.data(), reply.size());
    EXPECT_EQ(strlen(e->ssid), WIFI_SSID_MAX);
    EXPECT_EQ(strlen(e->flags), WIFI_FLAGS_MAX);
    EXPECT_EQ(strlen(e->bssid), WIFI_BSSID_MAX);
    wifi_bss_free(e);
    std::string big = "ie=" + std::string(2 * (WIFI_IE_MAX + 1), '0') + "\n";
    e = wifi_bss_new();
    wifi_bss_parse(e, big.data(), big.size());
    EXPECT_EQ(e->ie, nullptr); // more element bytes than are kept: none taken
    wifi_bss_free(e);
}

std::string rsn(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    char buffer[512];
    TextOut out(buffer, sizeof buffer);
    wifi_rsn_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
    return buffer;
}

TEST(WifiRsnElement, Decoding) {
    const char* cases[][2] = {
        {"30140100000fac040100000fac040100000fac020c00",
         "RSN Ver.1.0 GrpCiphers:4(CCMP) PairCiphers:1: 4(CCMP) AuthSuits:1: 2 (Pre-shared key )"
         "\n            Capabilities:0c(PreAuth:0 NoPair:0 PTKCnt:0 GTKtCnt:3)"},
        {"30180100000fac020200000fac04000fac020100000fac01c000",
         "RSN Ver.1.0 GrpCiphers:2(TKIP) PairCiphers:2: 4(CCMP) 2(TKIP) AuthSuits:1: 1 (802.1X "
         "or PMK caching )\n            Capabilities:c0(PreAuth:1 NoPair:1 PTKCnt:0 GTKtCnt:0)"},
        {"30060100000fac09", "RSN Ver.1.0 GrpCiphers:9(Unexpected)"},
        // Counts beyond the element: only the suites inside it are read.
        {"300c0100000fac04ff00000fac04", "RSN Ver.1.0 GrpCiphers:4(CCMP) PairCiphers:255: 4(CCMP)"},
        {"30020100", "RSN (short)"},
        {"", "RSN (short)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rsn(c[0]), c[1]) << c[0];
}

TEST(WifiElementNames, Table) {
    EXPECT_STREQ(wifi_ie_name(0), "Service Set Identity (SSID)");
    EXPECT_STREQ(wifi_ie_name(48), "(802.11i)Robust Security Network");
    EXPECT_STREQ(wifi_ie_name(221), "[b]Wi-Fi Protected Access");
    EXPECT_STREQ(wifi_ie_name(11), "unknown");
}

} // namespace
