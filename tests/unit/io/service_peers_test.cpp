// The per-address rule of the stream services: how a client is told (an IPv6 one by its /64),
// how many tasks one address may hold (fewer than are free), and that the holds of ended tasks
// no longer count.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <set>
#include <vector>

#include "io/service_peers.h"

namespace {

// A peer address from its text; the ports differ from call to call.
sockaddr_storage peer(const char* text) {
    static uint16_t port = 1000;
    sockaddr_storage a{};
    if (strchr(text, ':')) {
        auto& a6 = reinterpret_cast<sockaddr_in6&>(a);
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(++port);
        inet_pton(AF_INET6, text, &a6.sin6_addr);
    } else {
        auto& a4 = reinterpret_cast<sockaddr_in&>(a);
        a4.sin_family = AF_INET;
        a4.sin_port = htons(++port);
        inet_pton(AF_INET, text, &a4.sin_addr);
    }
    return a;
}

bool same(const in6_addr& a, const in6_addr& b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

TEST(ServicePeerAddress, OneClientCountsOnceOnIpv4AndDualStackSocketsAndByItsIpv6Network) {
    struct Case {
        sockaddr_storage a, b;
        bool same;
    } cases[] = {
        {peer("192.0.2.2"), peer("::ffff:192.0.2.2"), true},
        {peer("192.0.2.2"), peer("192.0.2.2"), true}, // the port does not count
        {peer("192.0.2.2"), peer("192.0.2.3"), false},
        {peer("2001:db8::1"), peer("2001:db8::1"), true},
        // An IPv6 client counts by its /64: a host may take any address of its network.
        {peer("2001:db8::1"), peer("2001:db8::2"), true},
        {peer("2001:db8::1"), peer("2001:db8::ffff:ffff:ffff:ffff"), true},
        {peer("2001:db8:0:0::1"), peer("2001:db8:0:1::1"), false},
        {peer("2001:db8::1"), peer("2001:db9::1"), false},
        {peer("fe80::1"), peer("fe80::aa:bb:cc:dd"), true},
        {peer("::ffff:192.0.2.2"), peer("::ffff:192.0.2.3"), false}, // IPv4 stays per address
        {peer("::c000:202"), peer("192.0.2.2"), false},              // only the mapped form is IPv4
    };
    for (const Case& c : cases)
        EXPECT_EQ(same(service_peer_address(c.a), service_peer_address(c.b)), c.same);
    sockaddr_storage unix_peer{};
    unix_peer.ss_family = AF_UNIX;
    EXPECT_TRUE(same(service_peer_address(unix_peer), in6_addr{}));
}

std::set<int> g_alive;
bool alive(int task, const ServiceRecord*) {
    return g_alive.count(task) > 0;
}

class ServicePeers : public ::testing::Test {
  protected:
    ServiceRecord rec;
    in6_addr a = service_peer_address(peer("192.0.2.2"));
    in6_addr b = service_peer_address(peer("192.0.2.3"));
    in6_addr c = service_peer_address(peer("192.0.2.4"));
    in6_addr d = service_peer_address(peer("192.0.2.5"));

    void SetUp() override {
        rec.limit = 8;
        rec.peer_limit = 4;
        g_alive.clear();
    }
    // A new task `id` serving `address`, as the accept does it; false when refused. The
    // service's running count is that of the live tasks.
    bool accept(int id, const in6_addr& address) {
        rec.running = static_cast<int>(g_alive.size());
        if (!service_peer_admitted(&rec, address, alive)) return false;
        g_alive.insert(id);
        service_peer_hold(&rec, id, address);
        return true;
    }
};

TEST_F(ServicePeers, AnAddressHoldsAtMostThePeerLimitAndOthersAreServed) {
    for (int id = 1; id <= 4; ++id)
        ASSERT_TRUE(accept(id, a)) << id;
    EXPECT_FALSE(accept(5, a));
    EXPECT_FALSE(accept(6, a));
    // Another address is served, up to half of the four tasks still free.
    for (int id = 7; id <= 8; ++id)
        EXPECT_TRUE(accept(id, b)) << id;
    EXPECT_FALSE(accept(9, b));
}

TEST_F(ServicePeers, EachAddressTakesFewerTasksThanAreFreeSoAFewLeaveATaskForAnother) {
    // One address after the other, each as many connections as it can: half of what is free.
    struct Case {
        std::vector<in6_addr> addresses;
        std::vector<int> kept;
    } cases[] = {
        {{a, b}, {4, 2}},
        {{a, b, c}, {4, 2, 1}},
        {{a, b, c, d}, {4, 2, 1, 1}}, // the last task goes to an address that holds none
    };
    for (const Case& k : cases) {
        g_alive.clear();
        rec.peer_holds.clear();
        int id = 0;
        for (size_t i = 0; i < k.addresses.size(); ++i) {
            int kept = 0;
            for (int n = 0; n < 8; ++n)
                kept += accept(++id, k.addresses[i]) ? 1 : 0;
            EXPECT_EQ(kept, k.kept[i]) << "address " << i << " of " << k.addresses.size();
        }
    }
}

TEST_F(ServicePeers, StallsSideBySideFromThreeAddressesLeaveATaskForAFourth) {
    in6_addr order[] = {a, b, c};
    int id = 0;
    for (int round = 0; round < 8; ++round)
        for (const in6_addr& address : order)
            accept(++id, address);
    EXPECT_EQ(g_alive.size(), 6u); // two each: a third would leave fewer free than held
    EXPECT_TRUE(accept(++id, d));
}

TEST_F(ServicePeers, AnEndedTaskGivesItsAddressRoomAgain) {
    for (int id = 1; id <= 4; ++id)
        ASSERT_TRUE(accept(id, a));
    g_alive.erase(2);
    EXPECT_TRUE(accept(5, a));
    EXPECT_FALSE(accept(6, a));
    EXPECT_EQ(rec.peer_holds.size(), 4u); // the ended task's hold is gone
}

TEST_F(ServicePeers, ATaskIdTakenAgainServesItsNewAddress) {
    ASSERT_TRUE(accept(1, a));
    service_peer_hold(&rec, 1, b); // the id came back for a client of b
    ASSERT_EQ(rec.peer_holds.size(), 1u);
    EXPECT_TRUE(same(rec.peer_holds[0].address, b));
}

TEST_F(ServicePeers, WithoutAPeerLimitEveryConnectionIsAdmitted) {
    rec.limit = 1;
    rec.peer_limit = 0;
    for (int id = 1; id <= 10; ++id)
        EXPECT_TRUE(accept(id, a));
    EXPECT_TRUE(rec.peer_holds.empty());
}

} // namespace
