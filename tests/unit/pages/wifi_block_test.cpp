// The wireless block: values from the supplicant's STATUS reply and the Wi-Fi part's source.
#include "pages_fixture.h"

namespace {

class WifiBlockTest : public PagesTest {
  protected:
    // Returns the block as a string cut at the returned length. The 0x7f filling makes the NUL
    // check meaningful: a block without its own terminator would leave 0x7f at position n.
    static std::string wifi(int extended) {
        std::string buffer(WIFI_TEXT_LIMIT + 16, '\x7f');
        int n = status_wifi_text(buffer.data(), buffer.size(), extended);
        EXPECT_EQ(buffer[size_t(n)], '\0');
        buffer.resize(size_t(n));
        return buffer;
    }
    void fill_source() {
        // Stands in for the supplicant: it writes name=value lines and returns their length
        // without the NUL, which is what snprintf returns. A captureless lambda is enough, as it
        // uses nothing but its arguments.
        wifi_source.status = [](char* buffer, size_t size) {
            return snprintf(buffer, size,
                            "bssid=00:11:22:33:44:55\nssid=TestNet\nid=0\n"
                            "wpa_state=COMPLETED\nip_address=192.0.2.10\n");
        };
        wifi_source.network_name = [] { return "TestNet"; };
        // State 3 brings the Level line into the block; the next test changes it to 2 and the line
        // goes.
        wifi_source.recorded_state = [] { return 3; };
        wifi_source.level = [](int* level, int* noise, int* snr) {
            *level = -40;
            *noise = -90;
            *snr = 50;
            return true;
        };
        wifi_source.adapter_text = [] { return "Realtek / RTL8188EUS"; };
    }
};

TEST_F(WifiBlockTest, ValuesFromTheReplyAndTheSource) {
    fill_source();
    // The value 2 makes the Encryption line read ON; the test without a supplicant leaves the
    // field alone and expects OFF.
    g_params.wifi_encrypt = 2;
    EXPECT_EQ(wifi(1), "Wireless\n"
                       "  Mode                     :     COMPLETED\n"
                       "  Network name             :     TestNet\n"
                       "  Current network name     :     TestNet\n"
                       "  Encryption               :     ON\n"
                       "  Level                    :     -40 (-90,50)\n"
                       "  BSSID                    :     \n"
                       "  Manufacturer             :     Realtek / RTL8188EUS\n"
                       "\n");
}

TEST_F(WifiBlockTest, LevelOnlyWhenConnectedAndExtendedLinesOnlyWhenAsked) {
    fill_source();
    wifi_source.recorded_state = [] { return 2; };
    std::string text = wifi(0);
    EXPECT_EQ(text.find("Level"), std::string::npos);
    EXPECT_EQ(text.find("BSSID"), std::string::npos);
    EXPECT_EQ(text.find("Manufacturer"), std::string::npos);
}

// fill_source is not called here. The lines keep their labels with nothing behind them, while the
// Level line is left out altogether.
TEST_F(WifiBlockTest, NoSupplicantLeavesTheValuesEmpty) {
    EXPECT_EQ(wifi(1), "Wireless\n"
                       "  Mode                     :     \n"
                       "  Network name             :     \n"
                       "  Current network name     :     \n"
                       "  Encryption               :     OFF\n"
                       "  BSSID                    :     \n"
                       "  Manufacturer             :     \n"
                       "\n");
    // A negative length means no reply: the buffer was not written, so nothing in it may be
    // parsed.
    wifi_source.status = [](char*, size_t) { return -1; };
    EXPECT_NE(wifi(0).find("  Mode                     :     \n"), std::string::npos);
}

TEST_F(WifiBlockTest, OverlongReplyIsCut) {
    wifi_source.status = [](char* buffer, size_t size) {
        // The reply is 3025 bytes, 5 + 3000 + 20, and must stay at least as long as the caller's
        // buffer, because the memcpy below reads size bytes from it.
        std::string reply = "ssid=" + std::string(3000, 'S') + "\nwpa_state=SCANNING\n";
        memcpy(buffer, reply.data(), size); // fills the whole buffer, no NUL
        return int(reply.size());           // and claims more than it holds
    };
    std::string text = wifi(0);
    // The newline right after 128 characters shows that the name is cut there, not merely that it
    // starts with them.
    EXPECT_NE(text.find("  Network name             :     " + std::string(128, 'S') + "\n"),
              std::string::npos);
    // wpa_state follows the 3000 characters, beyond the part that was copied, so Mode stays empty
    // although the claimed length covers it.
    EXPECT_NE(text.find("  Mode                     :     \n"), std::string::npos);
}

TEST_F(WifiBlockTest, NarrowPagesKeepTheWideWirelessLayout) {
    fill_source();
    g_wifi_state = 2;
    std::string buffer(16384, '\0');
    status_page_text(buffer.data(), buffer.size(), PLANG_ZPL);
    // The wide gap before the colon is what is checked: the page is built for PLANG_ZPL, yet its
    // wireless lines match those of status_wifi_text.
    EXPECT_NE(buffer.find("  Mode                     :     COMPLETED\n"), std::string::npos);
}

} // namespace
