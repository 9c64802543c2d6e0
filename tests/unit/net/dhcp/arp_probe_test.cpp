// The ARP check of an offered address on the fake kernel clock: the probe's bytes, which ARP
// packets show another holder, and the wait that ends at the first claim or after 200 ticks.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "kernel_clock.h"
#include "net/dhcp/dhcp_arp.h"

namespace {

const uint8_t OWN_MAC[6] = {0x00, 0x20, 0x4A, 0x0A, 0x0B, 0x0C};
const uint8_t OTHER_MAC[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

uint32_t ip4(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

std::vector<uint8_t> arp(int operation, const uint8_t* mac, const char* sender,
                         const char* target) {
    // Built in a fixed array: gcc 12 warns falsely on vector::insert into a small vector.
    uint8_t p[28] = {0, 1, 8, 0, 6, 4, 0, static_cast<uint8_t>(operation)};
    uint32_t s = ip4(sender), t = ip4(target);
    memcpy(p + 8, mac, 6);
    memcpy(p + 14, &s, 4);
    memcpy(p + 24, &t, 4);
    return std::vector<uint8_t>(p, p + sizeof p);
}

// A link that delivers scripted packets at given ticks.
struct ScriptedLink {
    bool opens = true;
    bool opened = false, closed = false;
    std::vector<std::vector<uint8_t>> sent;
    std::deque<std::pair<Ticks, std::vector<uint8_t>>> arrivals; // absolute ticks
};

bool link_open(void* c) {
    auto* l = static_cast<ScriptedLink*>(c);
    l->opened = true;
    return l->opens;
}
bool link_send(void* c, const uint8_t packet[ARP_PACKET_SIZE]) {
    static_cast<ScriptedLink*>(c)->sent.emplace_back(packet, packet + ARP_PACKET_SIZE);
    return true;
}
int link_receive(void* c, uint8_t* buffer, size_t capacity, int32_t timeout) {
    auto* l = static_cast<ScriptedLink*>(c);
    Ticks deadline = FakeKernelClock::now + timeout;
    if (!l->arrivals.empty() && l->arrivals.front().first <= deadline) {
        auto [at, packet] = l->arrivals.front();
        l->arrivals.pop_front();
        FakeKernelClock::now = std::max(FakeKernelClock::now, at);
        size_t n = std::min(capacity, packet.size());
        memcpy(buffer, packet.data(), n);
        return static_cast<int>(n);
    }
    FakeKernelClock::now = deadline;
    return -1;
}
void link_close(void* c) {
    static_cast<ScriptedLink*>(c)->closed = true;
}
const ArpProbeIo SCRIPTED = {link_open, link_send, link_receive, link_close};

class ArpProbeTest : public ::testing::Test, protected FakeKernelClock {
  protected:
    void SetUp() override { install_fake_clock(5000); }
    void TearDown() override { remove_fake_clock(); }
    ScriptedLink link;
    const uint32_t offered = ip4("192.0.2.50");
};

TEST(ArpProbe, ProbeAsksForTheAddressWithoutClaimingOne) {
    uint8_t p[ARP_PACKET_SIZE];
    arp_probe_build(p, OWN_MAC, ip4("192.0.2.50"));
    std::vector<uint8_t> want = arp(1, OWN_MAC, "0.0.0.0", "192.0.2.50");
    EXPECT_EQ(want, std::vector<uint8_t>(p, p + ARP_PACKET_SIZE));
}

TEST(ArpProbe, WhichPacketsShowAnotherHolder) {
    struct Case {
        const char* name;
        std::vector<uint8_t> packet;
        bool claims;
    };
    std::vector<uint8_t> short_packet = arp(2, OTHER_MAC, "192.0.2.50", "0.0.0.0");
    short_packet.resize(27);
    std::vector<uint8_t> other_hardware = arp(2, OTHER_MAC, "192.0.2.50", "0.0.0.0");
    other_hardware[1] = 6;
    const Case cases[] = {
        {"reply from the holder", arp(2, OTHER_MAC, "192.0.2.50", "0.0.0.0"), true},
        {"request from the holder", arp(1, OTHER_MAC, "192.0.2.50", "192.0.2.1"), true},
        {"another host probing for it", arp(1, OTHER_MAC, "0.0.0.0", "192.0.2.50"), true},
        {"our own probe coming back", arp(1, OWN_MAC, "0.0.0.0", "192.0.2.50"), false},
        {"a reply about another address", arp(2, OTHER_MAC, "192.0.2.51", "0.0.0.0"), false},
        {"a request for it from someone else", arp(1, OTHER_MAC, "192.0.2.9", "192.0.2.50"), false},
        {"cut short", short_packet, false},
        {"not Ethernet", other_hardware, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.claims,
                  arp_packet_claims(c.packet.data(), c.packet.size(), ip4("192.0.2.50"), OWN_MAC))
            << c.name;
}

TEST_F(ArpProbeTest, SilenceAcceptsTheAddressAfterTheWait) {
    EXPECT_EQ(0, arp_probe_in_use(SCRIPTED, &link, OWN_MAC, offered, DHCP_ARP_WAIT));
    EXPECT_EQ(now, 5000 + DHCP_ARP_WAIT);
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0], arp(1, OWN_MAC, "0.0.0.0", "192.0.2.50"));
    EXPECT_TRUE(link.closed);
}

TEST_F(ArpProbeTest, HolderAnsweringInTimeDeclines) {
    link.arrivals.push_back({5010, arp(1, OWN_MAC, "0.0.0.0", "192.0.2.50")}); // own echo
    link.arrivals.push_back({5020, arp(2, OTHER_MAC, "192.0.2.7", "192.0.2.1")});
    link.arrivals.push_back({5150, arp(2, OTHER_MAC, "192.0.2.50", "0.0.0.0")});
    EXPECT_EQ(1, arp_probe_in_use(SCRIPTED, &link, OWN_MAC, offered, DHCP_ARP_WAIT));
    EXPECT_EQ(now, 5150); // no longer than the answer took
    EXPECT_TRUE(link.closed);
}

TEST_F(ArpProbeTest, AnswerAfterTheWaitIsTooLate) {
    link.arrivals.push_back({5000 + DHCP_ARP_WAIT + 1, arp(2, OTHER_MAC, "192.0.2.50", "0.0.0.0")});
    EXPECT_EQ(0, arp_probe_in_use(SCRIPTED, &link, OWN_MAC, offered, DHCP_ARP_WAIT));
    EXPECT_EQ(now, 5000 + DHCP_ARP_WAIT);
}

TEST_F(ArpProbeTest, LinkThatCannotOpenAcceptsAtOnce) {
    link.opens = false;
    EXPECT_EQ(0, arp_probe_in_use(SCRIPTED, &link, OWN_MAC, offered, DHCP_ARP_WAIT));
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(now, 5000);
}

} // namespace
