// Server-name records resolved through the installed resolver and the socket peer made from
// them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>

#include "io/net.h"
#include "io/resolver.h"
#include "kernel_clock.h"
#include "net/dns/dns_internal.h"
#include "params/params.h"

namespace {

// Resolves host records through the registered DNS resolver and turns them into socket peers. The
// resolver is added in SetUp and removed in TearDown because the registration outlives a test.
// With no task running, a name resolves only if it is a literal address or already in the cache,
// which each test fills itself.
class HostAddrTest : public ::testing::Test, protected FakeKernelClock {
  protected:
    void SetUp() override {
        install_fake_clock(100);
        dns_cache_clear();
        g_params.dns = 1;
        resolver_add(dns_resolver());
    }
    void TearDown() override {
        resolver_remove(dns_resolver());
        dns_cache_clear();
        remove_fake_clock();
    }
};

TEST_F(HostAddrTest, ResolvesLiteralsAndCachedNames) {
    const uint8_t cached[4] = {192, 0, 2, 25};
    dns_cache_enter("mail.example", cached, 60);
    struct Case {
        const char* name;
        uint32_t ipv6;
        uint8_t ipv4[4];
    } cases[] = {
        {"mail.example", 0, {192, 0, 2, 25}},
        {"192.0.2.7", 0, {192, 0, 2, 7}},
        {"2001:db8::1", 1, {0, 0, 0, 0}},
        {"unknown.example", 0, {0, 0, 0, 0}}, // no task: no query
        {"", 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        HostAddr record;
        // The address starts with a pattern that matches no case, so the zeros expected for failed
        // names and for the IPv6 literal prove that the call writes them.
        memset(record.ipv4, 0xAA, 4);
        record.name = c.name;
        resolve_host_record(&record);
        EXPECT_EQ(record.ipv6, c.ipv6) << c.name;
        EXPECT_EQ(memcmp(record.ipv4, c.ipv4, 4), 0) << c.name;
        EXPECT_STREQ(record.name, c.name); // the record's name is never changed
    }
}

TEST_F(HostAddrTest, SocketPeerOfARecord) {
    Socket s;
    HostAddr v4;
    v4.name = "192.0.2.9";
    resolve_host_record(&v4);
    sock_set_peer_host(&s, &v4, 123);
    // The socket keeps its peer in storage shared by both address families, so the test picks the
    // view. The port is stored in network order.
    auto* a4 = reinterpret_cast<const sockaddr_in*>(&s.peer);
    EXPECT_EQ(a4->sin_family, AF_INET);
    EXPECT_EQ(ntohs(a4->sin_port), 123);
    EXPECT_EQ(memcmp(&a4->sin_addr, v4.ipv4, 4), 0);

    HostAddr v6;
    v6.name = "2001:db8::5";
    resolve_host_record(&v6);
    // The same socket is used again, so the IPv6 peer has to replace the IPv4 one completely,
    // including its length.
    sock_set_peer_host(&s, &v6, 25);
    auto* a6 = reinterpret_cast<const sockaddr_in6*>(&s.peer);
    EXPECT_EQ(a6->sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(a6->sin6_port), 25);
    EXPECT_EQ(s.peer_len, sizeof(sockaddr_in6));
}

TEST_F(HostAddrTest, ParameterRecordsFollowTheirText) {
    HostAddr* record = params_host_addr("sntp_server");
    ASSERT_NE(record, nullptr);
    // A parameter that is not a server name has no host record and gives null.
    EXPECT_EQ(params_host_addr("ip_addr"), nullptr);
    void* field = nullptr;
    const ParamEntry* row = params_lookup("sntp_server", &field);
    ASSERT_NE(row, nullptr);
    // Parsing needs both the table row and the field that params_lookup found; 0 means that the
    // text was taken.
    ASSERT_EQ(params_parse(row, field, "192.0.2.44"), 0);
    // The record is fetched again after the change, and its name must be the new text before it is
    // resolved.
    record = params_host_addr("sntp_server");
    EXPECT_STREQ(record->name, "192.0.2.44");
    resolve_host_record(record);
    EXPECT_EQ(record->ipv4[3], 44);
}

} // namespace
