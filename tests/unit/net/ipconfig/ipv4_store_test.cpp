// What the address configuration stores when other subsystems hand it settings: the settings
// for the next start, the lease switches, who set the address, and the address, mask and
// gateway set in force and stored together.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kernel_clock.h"
#include "net/interface/interface.h"
#include "net/ipconfig/ipconfig.h"
#include "params/param_fixture.h"

namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

// Compares the parameter file before and after a call. start_with writes the starting records and
// counts them, and written then returns whatever follows that count. This holds as long as the
// store appends new records behind the old ones, so a name may occur several times and its last
// record is the one that counts.
class Ipv4Store : public DeviceRoot {
  protected:
    // The device starts from a parameter file with these records.
    void start_with(const Records& records) {
        start_with_params(records);
        // Counted after the start, so the records the test itself put in are not reported as
        // written by the code under test.
        before_ = records_now().size();
    }
    // The records written since the start, in order.
    Records written() {
        Records all = records_now();
        return Records(all.begin() + static_cast<std::ptrdiff_t>(before_), all.end());
    }

    // The last stored value of each name ("" when none).
    Records stored(const std::vector<std::string>& names) {
        // The file is read once for all the names, so the values returned belong to the same state
        // of the file.
        Records all = records_now();
        Records out;
        for (const std::string& name : names) {
            std::string value;
            // No break here: a later record of the same name replaces an earlier one, and the
            // newest value is left at the end.
            for (const auto& [n, v] : all)
                if (n == name) value = v;
            out.emplace_back(name, value);
        }
        return out;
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

// The lease switches are left out on purpose: without a record of their own both DHCP and BOOTP
// are on.
const Records SWITCHES_ON = {{"ip_addr", "192.0.2.9"}, {"ip_mask", "255.255.255.0"}};
const Records SWITCHES_OFF = {{"ip_addr", "192.0.2.9"},
                              {"ip_mask", "255.255.255.0"},
                              {"ip_dhcp", "off"},
                              {"ip_bootp", "off"}};

// Three rules are told apart here. A switch sent on is stored even if it was on already, while one
// sent off is stored just where it was on. The addresses count only with their flag set. Who set
// the address is stored, and true returned, only if the address differs from the present one.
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
        // Mask and gateway are filled in for every case, also where addresses is false. Those
        // cases then show that the flag decides and not the content.
        const uint8_t mask[4] = {255, 255, 0, 0}, gateway[4] = {198, 51, 100, 1};
        memcpy(next.mask, mask, 4);
        memcpy(next.gateway, gateway, 4);
        next.set_by = IP_BY_ENPC;
        EXPECT_EQ(ip_store_next_start(next), c.new_address) << c.what;
        EXPECT_EQ(written(), c.stored) << c.what;
        if (c.new_address) {
            // A new address and who set it can be read back through ip_settings straight after the
            // call, with no restart in between.
            Ipv4Settings now = ip_settings();
            EXPECT_EQ(memcmp(now.address, c.address, 4), 0) << c.what;
            EXPECT_EQ(now.set_by, IP_BY_ENPC) << c.what;
        }
    }
}

// The address, mask and gateway a caller sets and asks to store reach the file in one write:
// whenever the file shows one of them new, it shows all three new.
TEST_F(Ipv4Store, AddressMaskAndGatewayAreStoredInOneWrite) {
    const Records start = {
        {"ip_addr", "192.0.2.9"}, {"ip_mask", "255.255.255.0"}, {"ip_gate", "192.0.2.1"}};
    const std::vector<std::string> names = {"ip_addr", "ip_mask", "ip_gate"};
    struct Case {
        const char* what;
        void (*set)();
        Records stored;
    };
    const Case cases[] = {
        {"a link-local address at start: its class mask, no gateway",
         [] {
             const uint8_t address[4] = {169, 254, 66, 82}, none[4] = {};
             params_use_ip_set_by(IP_BY_ZEROCONF);
             ip_setaddr(address, 1, IP_BY_ZEROCONF);
             ip_setgate(none, 1);
         },
         {{"ip_addr", "169.254.66.82"}, {"ip_mask", "255.255.0.0"}, {"ip_gate", "0.0.0.0"}}},
        {"an address, mask and gateway handed over together",
         [] {
             const uint8_t address[4] = {198, 51, 100, 7}, mask[4] = {255, 255, 255, 128},
                           gateway[4] = {198, 51, 100, 1};
             ip_setaddr(address, 1, IP_BY_SLP);
             ip_setmask(mask, 1);
             ip_setgate(gateway, 1);
         },
         {{"ip_addr", "198.51.100.7"},
          {"ip_mask", "255.255.255.128"},
          {"ip_gate", "198.51.100.1"}}},
    };
    const char* saved_ifname = g_active_ifname;
    g_active_ifname = "nosuch-if0"; // the interface calls fail harmlessly
    for (const Case& c : cases) {
        start_with(start);
        FakeKernelClock::install_fake_clock(1000);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        c.set();
        std::vector<Records> seen;
        // The file is looked at after each turn of the scheduler, because a write split over two
        // turns would leave a mixed state visible in between. The limit of 20 turns keeps a task
        // that stays ready from hanging the test.
        for (int turn = 0; turn < 20 && task_ready_count() > 0; ++turn) {
            task_schedule();
            seen.push_back(stored(names));
        }
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        FakeKernelClock::remove_fake_clock();
        // The setters leave the storing to a task. If none had been ready, the loop below would
        // check nothing and seen.back() would read an empty vector.
        ASSERT_FALSE(seen.empty()) << c.what;
        for (const Records& now : seen)
            EXPECT_TRUE(now == start || now == c.stored)
                << c.what << ": " << now[0].second << " " << now[1].second << " " << now[2].second;
        EXPECT_EQ(seen.back(), c.stored) << c.what;
    }
    g_active_ifname = saved_ifname;
}

// Unlike ip_store_next_start, this call also leaves out a switch that is already on, and it writes
// DHCP before BOOTP. With BOOTP off and DHCP on, switching on writes the single record for BOOTP.
// An empty start means both are on.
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

// The source is kept in the file as a number, so the "3" of the start reads back as IP_BY_DHCP. A
// return of 0 means that something was stored.
TEST_F(Ipv4Store, WhoSetTheAddress) {
    start_with({{"ip_addr", "192.0.2.9"}, {"ip_set_by", "3"}});
    EXPECT_EQ(ip_settings().set_by, IP_BY_DHCP);
    EXPECT_EQ(ip_store_set_by(IP_BY_PARAM_FILE), 0);
    EXPECT_EQ(ip_settings().set_by, IP_BY_PARAM_FILE);
    EXPECT_NE(ip_store_set_by(IP_BY_PARAM_FILE), 0); // the same again: nothing to store
    const uint8_t address[4] = {198, 51, 100, 8};
    EXPECT_EQ(ip_store_address(address, IP_BY_SNMP), 0);
    // Three records and not four: the repeated call left nothing in the file. ip_store_address
    // writes the address first and then who set it.
    EXPECT_EQ(written(),
              (Records{{"ip_set_by", "7"}, {"ip_addr", "198.51.100.8"}, {"ip_set_by", "1"}}));
    Ipv4Settings now = ip_settings();
    EXPECT_EQ(memcmp(now.address, address, 4), 0);
    EXPECT_EQ(now.set_by, IP_BY_SNMP);
}

} // namespace
