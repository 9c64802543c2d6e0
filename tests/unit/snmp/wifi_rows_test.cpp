// The Wi-Fi group of the private subtree on a device whose wireless adapter is found after the
// tables were built: its rows answer get, set and get-next, the keys never in clear, and a walk
// of the subtree goes on past them.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "snmp/mib_handlers.h"
#include "snmp_fixture.h"

namespace {

constexpr const char* WIFI = "1.3.6.1.4.1.9157.2.11.";

std::string shown(int status, const SnmpValue& value) {
    if (status) return "error " + std::to_string(status);
    if (value.type == SNMP_T_OCTETS)
        return std::string(reinterpret_cast<const char*>(value.bytes),
                           static_cast<size_t>(value.length));
    return std::to_string(static_cast<int32_t>(value.integer));
}

// What get answers for a row of the Wi-Fi group, as text: "error N", a number or the text.
std::string get(const std::string& row) {
    SnmpOid oid = oid_of((WIFI + row).c_str());
    SnmpValue value;
    int status = mib_get(&oid, &value, 0);
    return shown(status, value);
}

// A set of a number (text empty) or a text; what the set answers, as get does.
std::string set(const std::string& row, const std::string& text, int number = 0) {
    SnmpOid oid = oid_of((WIFI + row).c_str());
    SnmpValue value;
    value.type = text.empty() ? SNMP_T_INTEGER : SNMP_T_OCTETS;
    value.integer = static_cast<uint32_t>(number);
    value.length = 4;
    if (!text.empty()) {
        memcpy(value.bytes, text.data(), text.size());
        value.length = static_cast<int16_t>(text.size());
    }
    int status = mib_set(&oid, &value, 0);
    return shown(status, value);
}

int32_t level() {
    return -40;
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
    EXPECT_EQ(get("1.0"), "4");
    EXPECT_EQ(set("3.0", "", 6), "6");
    EXPECT_EQ(g_params.wifi_encrypt, 6);
    EXPECT_EQ(get("9.0"), "*****");
    EXPECT_EQ(get("5.0"), "*****");
    EXPECT_EQ(set("9.0", "second passphrase"), "*****");
    EXPECT_STREQ(g_params.wifi_psk, "second passphrase");
    EXPECT_EQ(set("9.0", "", 7), "error 3"); // a key is text
    EXPECT_STREQ(g_params.wifi_psk, "second passphrase");
    // Naming a network makes the device a station of it.
    EXPECT_EQ(set("2.0", "Guest"), "Guest");
    EXPECT_STREQ(g_params.wifi_name, "Guest");
    EXPECT_EQ(get("1.0"), "1");
    EXPECT_EQ(get("20.0"), "-40");            // wvlan_level
    EXPECT_EQ(set("20.0", "", 1), "error 4"); // read-only
}

TEST_F(WifiRowsTest, WalkOfThePrivateSubtreeGoesPastTheWifiGroup) {
    const std::string prefix = "1.3.6.1.4.1.9157.2.";
    std::vector<std::string> names;
    SnmpOid oid = oid_of("1.3.6.1.4.1.9157.2");
    SnmpValue value;
    int status;
    while ((status = mib_getnext(&oid, &value, 0)) == SNMP_NO_ERROR && names.size() < 5000) {
        std::string name = dotted(oid);
        if (name.compare(0, prefix.size(), prefix) != 0) break;
        names.push_back(name);
    }
    EXPECT_EQ(status, SNMP_NO_ERROR);
    auto has = [&](const std::string& n) {
        return std::find(names.begin(), names.end(), n) != names.end();
    };
    for (const char* row : {"1.0", "2.0", "3.0", "4.0", "5.0", "9.0", "20.0"})
        EXPECT_TRUE(has(WIFI + std::string(row))) << row;
    EXPECT_TRUE(has(prefix + "21.1.0"));
    EXPECT_FALSE(has(WIFI + std::string("21.0"))); // wvlan_speed: the layer does not tell
}

TEST_F(WifiRowsTest, RowsStayShownWhenTheTablesAreBuiltAgainAndHideWithoutTheSource) {
    snmp_init();
    EXPECT_EQ(get("9.0"), "*****");
    snmp_sources_clear();
    EXPECT_EQ(get("9.0"), "error 2");
    EXPECT_EQ(get("1.0"), "error 2");
}

} // namespace
