// The Wi-Fi group of the private subtree on a device whose wireless adapter is found after the
// tables were built: its rows answer get, set and get-next, the keys and the 802.1X password
// never in clear, and a walk of the subtree goes on past them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "snmp/mib_handlers.h"
#include "snmp_fixture.h"

namespace {

constexpr const char* WIFI = "1.3.6.1.4.1.9157.2.11.";

// What get answers for a row of the Wi-Fi group, as shown().
std::string get_row(const std::string& row) {
    return get((WIFI + row).c_str());
}

// A set of a number (text empty) or a text; what the set answers, as get_row does.
std::string set_row(const std::string& row, const std::string& text, int number = 0) {
    SnmpValue answer;
    int status = text.empty()
                     ? set_value((WIFI + row).c_str(), SNMP_T_INTEGER, nullptr, 0, number, &answer)
                     : set_value((WIFI + row).c_str(), SNMP_T_OCTETS, text.data(),
                                 static_cast<int>(text.size()), 0, &answer);
    return shown(status, answer);
}

int32_t level() {
    return -40;
}

int32_t state() {
    return 1;
}

class WifiRowsTest : public SnmpTest {
  protected:
    SnmpWifiSource source;

    void SetUp() override {
        SnmpTest::SetUp();
        params_set("wifi_psk", "first passphrase");
        // The adapter is found after the tables were built, as at a start.
        params_set_wifi_present(true);
        source.level = level;
        source.status = state;
        snmp_wifi_source_add(&source);
    }
    void TearDown() override {
        snmp_sources_clear();
        params_set_wifi_present(false);
        SnmpTest::TearDown();
    }
};

TEST_F(WifiRowsTest, RowsAnswerGetAndSetAndTheKeysNeverShow) {
    params_set("wifi_mode", "4");
    EXPECT_EQ(get_row("1.0"), "4");
    EXPECT_EQ(set_row("3.0", "", 6), "6");
    EXPECT_EQ(g_params.wifi_encrypt, 6);
    EXPECT_EQ(get_row("9.0"), "*****");
    EXPECT_EQ(get_row("5.0"), "*****");
    EXPECT_EQ(set_row("9.0", "second passphrase"), "*****");
    EXPECT_STREQ(g_params.wifi_psk, "second passphrase");
    EXPECT_EQ(set_row("9.0", "", 7), "error 3"); // a key is text
    EXPECT_STREQ(g_params.wifi_psk, "second passphrase");
    // Naming a network makes the device a station of it.
    EXPECT_EQ(set_row("2.0", "Guest"), "Guest");
    EXPECT_STREQ(g_params.wifi_name, "Guest");
    EXPECT_EQ(get_row("1.0"), "1");
    EXPECT_EQ(get_row("20.0"), "-40");            // wvlan_level
    EXPECT_EQ(set_row("20.0", "", 1), "error 4"); // read-only
}

// A setting of the group: what a set of text (or of number when text is empty) answers, read
// back (rows without the apply flag keep the value in force until the restart), and the record
// then in the parameter file.
struct SettingCase {
    const char* row;
    const char* name;
    const char* text;
    int number;
    const char* answer;
    const char* record;
};

TEST_F(WifiRowsTest, SettingsOfTheGroupAreStoredAndReadBack) {
    const SettingCase cases[] = {
        {"10.0", "wifi_roaming", "", 1, "1", "on"},
        {"11.0", "wifi_roamthold", "", 70, "70", "70"},
        {"12.0", "eap_auth_type", "", 4, "1", "4"},
        {"13.0", "eap_auth_name", "alice", 0, "alice", "alice"},
        {"15.0", "eap_auth_inner", "", 3, "0", "3"},
        {"16.0", "eap_auth_opt", "", 2, "0", "2"},
        {"17.0", "eap_auth_anonymous_name", "anonymous@lab", 0, "anonymous@lab", "anonymous@lab"},
        {"18.0", "eap_auth_wpa_addon", "pairwise=CCMP", 0, "", "pairwise=CCMP"},
    };
    for (const SettingCase& c : cases) {
        EXPECT_EQ(set_row(c.row, c.text, c.number), c.answer) << c.name;
        EXPECT_EQ(get_row(c.row), c.answer) << c.name;
        std::string record = std::string(c.name) + '\0' + c.record + '\0';
        EXPECT_NE(read_file("/etc/params.dat").find(record), std::string::npos) << c.name;
    }
}

TEST_F(WifiRowsTest, EapPasswordIsStoredAndNeverShownEvenWhenEmpty) {
    params_set("eap_auth_pwd", "");
    EXPECT_EQ(get_row("14.0"), "*****");
    EXPECT_EQ(set_row("14.0", "pass word 1"), "*****");
    EXPECT_STREQ(g_params.eap_auth_pwd, "pass word 1");
    EXPECT_EQ(get_row("14.0"), "*****");
    // The placeholder sent back is not a new password.
    EXPECT_EQ(set_row("14.0", "*****"), "error 3");
    EXPECT_STREQ(g_params.eap_auth_pwd, "pass word 1");
    EXPECT_EQ(set_row("14.0", "", 7), "error 3"); // a password is text
}

TEST_F(WifiRowsTest, ValuesOfTheLayerAreReadOnlyAndThoseItCannotTellAreEmpty) {
    struct Case {
        const char* row;
        const char* answer;
    } const cases[] = {
        {"20.0", "-40"}, // wvlan_level
        {"21.0", ""},    // wvlan_speed: not available
        {"22.0", "1"},   // wvlan_status
        {"25.0", ""},    // wvlan_pcmcia_serial: this source has no reader
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get_row(c.row), c.answer) << c.row;
        EXPECT_EQ(set_row(c.row, "", 1), "error 4") << c.row;
        EXPECT_EQ(set_row(c.row, "text"), "error 4") << c.row;
    }
}

TEST_F(WifiRowsTest, WalkOfThePrivateSubtreeGoesPastTheWifiGroup) {
    const std::string prefix = "1.3.6.1.4.1.9157.2.";
    params_set("eap_auth_pwd", "first password");
    std::vector<std::string> answers;
    int status;
    std::vector<std::string> names = walk("1.3.6.1.4.1.9157.2", prefix, &answers, &status);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(answers[i].find("first pass"), std::string::npos) << names[i];
    EXPECT_EQ(status, SNMP_NO_ERROR);
    auto has = [&](const std::string& n) {
        return std::find(names.begin(), names.end(), n) != names.end();
    };
    for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(has(WIFI + std::to_string(row) + ".0"), row != 19) << row;
    EXPECT_TRUE(has(prefix + "21.1.0"));
}

// The 802.1X rows (12 to 18) also serve a wired port, so they stay without the adapter.
TEST_F(WifiRowsTest, RowsStayShownWhenTheTablesAreBuiltAgainAndHideWithoutTheSource) {
    snmp_init();
    EXPECT_EQ(get_row("9.0"), "*****");
    EXPECT_EQ(get_row("14.0"), "*****");
    snmp_sources_clear();
    for (int row = 1; row <= 25; ++row) {
        bool dot1x = row >= 12 && row <= 18;
        EXPECT_EQ(get_row(std::to_string(row) + ".0") == "error 2", !dot1x) << row;
    }
    EXPECT_EQ(get_row("14.0"), "*****");
}

} // namespace
