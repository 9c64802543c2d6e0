// Class masks, the mask rule, set-by texts, padded address texts, link-local candidates, and
// the settings and address mode other subsystems reach through the IPv4 configuration.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "device_root.h"
#include "params/params.h"
#include "net/interface/interface.h"
#include "net/ipconfig/ipconfig.h"

namespace {

// The address comes back in network byte order, so its bytes in memory run in the order of the
// text and can be compared with what ip_class_mask returns. The result of inet_pton is not looked
// at, so a caller has to pass a valid dotted quad.
uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

TEST(Ipv4Config, ClassMasks) {
    struct Case {
        const char* address;
        const char* mask;
    };
    const Case cases[] = {{"10.1.2.3", "255.0.0.0"},      {"127.0.0.1", "255.0.0.0"},
                          {"128.0.0.1", "255.255.0.0"},   {"169.254.7.9", "255.255.0.0"},
                          {"191.255.0.1", "255.255.0.0"}, {"192.0.2.1", "255.255.255.0"},
                          {"223.1.1.1", "255.255.255.0"}, {"224.0.0.251", "0.0.0.0"},
                          {"255.255.255.255", "0.0.0.0"}};
    for (const Case& c : cases)
        EXPECT_EQ(ip_class_mask(ip(c.address)), ip(c.mask)) << c.address;
}

TEST(Ipv4Config, MaskWithOddLastOctetIsRefused) {
    // No interface has this name, so a mask that is accepted cannot reach a real one on the test
    // machine.
    g_active_ifname = "nosuch-if0";
    // The starting mask differs from both masks tried below, so a refused call that still wrote
    // something would show in the comparison.
    uint8_t before[4] = {255, 255, 255, 0};
    memcpy(g_params.ip_mask, before, 4);
    const uint8_t all[4] = {255, 255, 255, 255};
    EXPECT_EQ(ip_setmask(all, 0), 0);
    EXPECT_EQ(memcmp(g_params.ip_mask, before, 4), 0);
    const uint8_t b16[4] = {255, 255, 0, 0};
    EXPECT_EQ(ip_setmask(b16, 0), 1);
    EXPECT_EQ(memcmp(g_params.ip_mask, b16, 4), 0);
}

// Codes without a name (0, 14 and 99 here) have to give an empty text and not a null pointer,
// which EXPECT_STREQ tells apart. The longer text is the name with "assigned " in front, as in
// "via ZeroConf" and "assigned via ZeroConf".
TEST(Ipv4Config, SetByNamesAndTexts) {
    EXPECT_STREQ(ip_set_by_name(IP_BY_PANEL), "printer panel");
    EXPECT_STREQ(ip_set_by_name(IP_BY_ZEROCONF), "via ZeroConf");
    EXPECT_STREQ(ip_set_by_name(IP_BY_ZEBRA), "via Zebra");
    EXPECT_STREQ(ip_set_by_name(0), "");
    EXPECT_STREQ(ip_set_by_name(14), "");
    EXPECT_STREQ(ip_set_by_text(IP_BY_ZEROCONF, 1), "assigned via ZeroConf");
    EXPECT_STREQ(ip_set_by_text(IP_BY_ADM_PRINTER, 1), "assigned via virtual _ADM printer");
    EXPECT_STREQ(ip_set_by_text(99, 1), "");
}

TEST(Ipv4Config, PaddedTextsRotateThroughFourBuffers) {
    const uint8_t a[4] = {192, 0, 2, 1}, b[4] = {10, 0, 0, 7};
    // Both texts are fetched before either is compared. With a single shared buffer the second
    // call would overwrite the first text, and first would read 010.000.000.007.
    const char* first = ip_padded_text(a);
    const char* second = ip_padded_text(b);
    EXPECT_STREQ(first, "192.000.002.001");
    EXPECT_STREQ(second, "010.000.000.007");
}

TEST(LinkLocal, CandidatesAreLinkLocalDistinctAndRepeatable) {
    const uint8_t mac[6] = {0x02, 0x42, 0xAC, 0x11, 0xF0, 0x9B};
    pick_link_local_reset();
    std::set<uint32_t> seen;
    uint32_t first = pick_link_local(mac);
    seen.insert(first);
    for (int i = 0; i < 20; ++i) {
        uint32_t candidate = pick_link_local(mac);
        EXPECT_TRUE(ip_is_linklocal(candidate));
        // The candidate is in network byte order, so o[0] to o[3] are the octets from left to
        // right on a host of either byte order.
        const uint8_t* o = reinterpret_cast<const uint8_t*>(&candidate);
        EXPECT_GE(o[2], 1);
        EXPECT_LE(o[2], 253);
        EXPECT_GE(o[3], 1);
        EXPECT_LE(o[3], 253);
        seen.insert(candidate);
    }
    // Up to 21 different values can be in the set, the first and the 20 of the loop. Asking for at
    // least 16 leaves room for a few repeats but fails a sequence that gets stuck or runs in a
    // short cycle.
    EXPECT_GT(seen.size(), 15u);
    pick_link_local_reset();
    EXPECT_EQ(pick_link_local(mac), first);
}

TEST(LinkLocal, KnownCandidate) {
    // Worked by hand from the derivation rule for a MAC of all zero bytes: a and b run to
    // 0 and -2 (NOT 0 = -1, doubled and XORed five times).
    const uint8_t zero[6] = {};
    // The sequence position outlives a single test, so without the reset the candidate would
    // depend on which tests ran before.
    pick_link_local_reset();
    uint32_t candidate = pick_link_local(zero);
    const uint8_t* o = reinterpret_cast<const uint8_t*>(&candidate);
    EXPECT_EQ(o[0], 169);
    EXPECT_EQ(o[1], 254);
    EXPECT_EQ(o[3], 1); // a stays 0: 0 mod 253 + 1
    // b: -1 doubled five times is -32; -32 mod 253 = 221, + 1
    EXPECT_EQ(o[2], 222);
}

// Names of the applied parameters in the order of their events. It lives outside the test because
// the listener's lambda captures nothing.
std::vector<std::string> g_applied;

TEST(Ipv4Config, SettingsAndTheAddressModeFromOutside) {
    TempDeviceRoot root; // the switches are stored here
    ASSERT_TRUE(root.make_root({"etc"}));
    static Listener heard{{}, [](intptr_t arg) {
                              g_applied.push_back(reinterpret_cast<const ParamApplied*>(arg)->name);
                          }};
    event_listen(g_param_applied, &heard);
    const uint8_t address[4] = {192, 0, 2, 9}, mask[4] = {255, 255, 255, 0};
    memcpy(g_params.ip_addr, address, 4);
    memcpy(g_params.ip_mask, mask, 4);
    g_params.ip_dhcp = g_params.ip_bootp = g_params.ip_zconf = 1;
    Ipv4Settings settings = ip_settings();
    EXPECT_EQ(memcmp(settings.address, address, 4), 0);
    EXPECT_EQ(memcmp(settings.mask, mask, 4), 0);
    EXPECT_TRUE(settings.automatic);
    // Fixed: BOOTP, DHCP and ZeroConf off, in the panel's order.
    g_applied.clear();
    ip_set_automatic(false);
    EXPECT_EQ(g_applied, (std::vector<std::string>{"ip_bootp", "ip_dhcp", "ip_zconf"}));
    EXPECT_FALSE(g_params.ip_dhcp || g_params.ip_bootp || g_params.ip_zconf);
    EXPECT_FALSE(ip_settings().automatic);
    g_applied.clear();
    // Switching on reports DHCP, ZeroConf, BOOTP, which is neither the order of switching off nor
    // its reverse, so each direction needs its own expected list.
    ip_set_automatic(true);
    EXPECT_EQ(g_applied, (std::vector<std::string>{"ip_dhcp", "ip_zconf", "ip_bootp"}));
    EXPECT_TRUE(g_params.ip_dhcp && g_params.ip_bootp && g_params.ip_zconf);
    // Taken off again so that parameters applied by later tests do not end up in g_applied.
    event_unlisten(&heard);
}

} // namespace
