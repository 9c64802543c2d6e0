// What the address configuration stores when other subsystems hand it settings: the settings
// for the next start, the lease switches and who set the address.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "net/ipconfig/ipconfig.h"
#include "params/param_fixture.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

class Ipv4Store : public DeviceRoot {
  protected:
    // The device starts from a parameter file with these records.
    void start_with(const Records& records) {
        start_with_params(records);
        before_ = records_now().size();
    }
    // The records written since the start, in order.
    Records written() {
        Records all = records_now();
        return Records(all.begin() + static_cast<std::ptrdiff_t>(before_), all.end());
    }

  private:
    Records records_now() {
        std::string image = read_file("/etc/params.dat");
        Records out;
        size_t at = 0;
        while (at < image.size() && image[at] != '\xff' && image[at] != '\0') {
            std::string name = image.c_str() + at;
            at += name.size() + 1;
            std::string value = image.c_str() + at;
            at += value.size() + 1;
            out.emplace_back(name, value);
        }
        return out;
    }
    size_t before_ = 0;
};

const Records SWITCHES_ON = {{"ip_addr", "192.0.2.9"}, {"ip_mask", "255.255.255.0"}};
const Records SWITCHES_OFF = {{"ip_addr", "192.0.2.9"},
                              {"ip_mask", "255.255.255.0"},
                              {"ip_dhcp", "off"},
                              {"ip_bootp", "off"}};

TEST_F(Ipv4Store, SettingsForTheNextStart) {
    struct Case {
        const char* what;
        const Records& start;
        bool dhcp, bootp, addresses;
        uint8_t address[4];
        bool new_address;
        Records stored;
    };
    const Case cases[] = {
        {"switches sent on are stored even when on",
         SWITCHES_ON,
         true,
         true,
         false,
         {},
         false,
         {{"ip_bootp", "on"}, {"ip_dhcp", "on"}}},
        {"switches sent off are stored when on",
         SWITCHES_ON,
         false,
         false,
         false,
         {},
         false,
         {{"ip_bootp", "off"}, {"ip_dhcp", "off"}}},
        {"switches sent off stay unstored when off",
         SWITCHES_OFF,
         false,
         false,
         false,
         {},
         false,
         {}},
        {"one switch on", SWITCHES_OFF, true, false, false, {}, false, {{"ip_dhcp", "on"}}},
        {"a new address with who set it, the mask and the gateway",
         SWITCHES_OFF,
         false,
         false,
         true,
         {198, 51, 100, 7},
         true,
         {{"ip_addr", "198.51.100.7"},
          {"ip_set_by", "10"},
          {"ip_mask", "255.255.0.0"},
          {"ip_gate", "198.51.100.1"}}},
        {"the own address again: only the mask and the gateway",
         SWITCHES_OFF,
         false,
         false,
         true,
         {192, 0, 2, 9},
         false,
         {{"ip_mask", "255.255.0.0"}, {"ip_gate", "198.51.100.1"}}},
    };
    for (const Case& c : cases) {
        start_with(c.start);
        Ipv4NextStart next;
        next.dhcp = c.dhcp;
        next.bootp = c.bootp;
        next.addresses = c.addresses;
        memcpy(next.address, c.address, 4);
        const uint8_t mask[4] = {255, 255, 0, 0}, gateway[4] = {198, 51, 100, 1};
        memcpy(next.mask, mask, 4);
        memcpy(next.gateway, gateway, 4);
        next.set_by = IP_BY_ENPC;
        EXPECT_EQ(ip_store_next_start(next), c.new_address) << c.what;
        EXPECT_EQ(written(), c.stored) << c.what;
        if (c.new_address) {
            Ipv4Settings now = ip_settings();
            EXPECT_EQ(memcmp(now.address, c.address, 4), 0) << c.what;
            EXPECT_EQ(now.set_by, IP_BY_ENPC) << c.what;
        }
    }
}

TEST_F(Ipv4Store, LeaseSwitchesAreStoredWhereTheyDiffer) {
    struct Case {
        const char* what;
        Records start;
        bool on;
        Records stored;
    };
    const Case cases[] = {
        {"on while both are on", {}, true, {}},
        {"off while both are on", {}, false, {{"ip_dhcp", "off"}, {"ip_bootp", "off"}}},
        {"on while BOOTP is off", {{"ip_bootp", "off"}}, true, {{"ip_bootp", "on"}}},
        {"off while DHCP is off", {{"ip_dhcp", "off"}}, false, {{"ip_bootp", "off"}}},
    };
    for (const Case& c : cases) {
        start_with(c.start);
        ip_store_leased(c.on);
        EXPECT_EQ(written(), c.stored) << c.what;
        Ipv4Settings now = ip_settings();
        EXPECT_EQ(now.dhcp, c.on) << c.what;
        EXPECT_EQ(now.bootp, c.on) << c.what;
        EXPECT_EQ(now.leased, c.on) << c.what;
    }
}

TEST_F(Ipv4Store, WhoSetTheAddress) {
    start_with({{"ip_addr", "192.0.2.9"}, {"ip_set_by", "3"}});
    EXPECT_EQ(ip_settings().set_by, IP_BY_DHCP);
    EXPECT_EQ(ip_store_set_by(IP_BY_PARAM_FILE), 0);
    EXPECT_EQ(ip_settings().set_by, IP_BY_PARAM_FILE);
    EXPECT_NE(ip_store_set_by(IP_BY_PARAM_FILE), 0); // the same again: nothing to store
    const uint8_t address[4] = {198, 51, 100, 8};
    EXPECT_EQ(ip_store_address(address, IP_BY_SNMP), 0);
    EXPECT_EQ(written(),
              (Records{{"ip_set_by", "7"}, {"ip_addr", "198.51.100.8"}, {"ip_set_by", "1"}}));
    Ipv4Settings now = ip_settings();
    EXPECT_EQ(memcmp(now.address, address, 4), 0);
    EXPECT_EQ(now.set_by, IP_BY_SNMP);
}

} // namespace
