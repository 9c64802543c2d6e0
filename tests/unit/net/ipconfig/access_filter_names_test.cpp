// Host-name entries of the access filter: resolved by a task after the entries are loaded, and
// again when the own address or a name server changes; a name that no longer resolves admits
// nobody.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <map>
#include <string>

#include "io/resolver.h"
#include "kernel_clock.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"

namespace {

std::map<std::string, std::string> g_names; // what the fake resolver knows
int g_queries = 0;

int fake_resolve(const char* name, uint8_t ipv4[4], bool* is_ipv6) {
    ++g_queries;
    *is_ipv6 = false;
    auto it = g_names.find(name);
    if (it == g_names.end()) return -1;
    inet_pton(AF_INET, it->second.c_str(), ipv4);
    return 0;
}
Resolver g_fake_resolver{{}, fake_resolve};

uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

bool admitted(const char* peer) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = ip(peer);
    return ip_access_allowed_addr(reinterpret_cast<const sockaddr*>(&in)) == 1;
}

class AccessFilterNames : public ::testing::Test, protected FakeKernelClock {
  protected:
    void SetUp() override {
        saved_ = g_params;
        install_fake_clock(100);
        resolver_add(&g_fake_resolver);
        g_names = {{"host.lan", "192.0.2.3"}};
        g_queries = 0;
        for (int i = 0; i < ACCESS_ENTRIES; ++i) {
            texts_[i] = "";
            g_params.ip[i].sender = texts_[i].data();
            memset(g_params.ip[i].addr, 0, 4);
        }
        texts_[0] = "192.0.2.9";
        texts_[1] = "host.lan";
        g_params.ip[0].sender = texts_[0].data();
        g_params.ip[1].sender = texts_[1].data();
    }
    void TearDown() override {
        resolver_remove(&g_fake_resolver);
        remove_fake_clock();
        g_params = saved_;
    }
    static void applied(const char* name) {
        ParamApplied row{name, nullptr};
        event_fire(g_param_applied, reinterpret_cast<intptr_t>(&row));
    }
    std::string texts_[ACCESS_ENTRIES];
    ParamRecord saved_;
};

TEST_F(AccessFilterNames, NameResolvedAfterLoadAdmitsThatSenderOnly) {
    access_filter_load();
    EXPECT_FALSE(admitted("192.0.2.3")); // not yet resolved: the entry admits nobody
    run_ready();
    EXPECT_EQ(1, g_queries);
    EXPECT_TRUE(admitted("192.0.2.3"));
    EXPECT_TRUE(admitted("192.0.2.9"));
    EXPECT_FALSE(admitted("192.0.2.4"));
}

TEST_F(AccessFilterNames, ResolvedAgainWhenServerOrAddressChanges) {
    access_filter_load();
    run_ready();
    ASSERT_TRUE(admitted("192.0.2.3"));

    g_names["host.lan"] = "192.0.2.5"; // another answer from the new name server
    applied("dns_primary");
    run_ready();
    EXPECT_TRUE(admitted("192.0.2.5"));
    EXPECT_FALSE(admitted("192.0.2.3"));

    applied("sys_contact"); // other settings do not ask again
    run_ready();
    EXPECT_EQ(2, g_queries);

    g_names.clear(); // the name is gone: nobody is admitted through it
    event_fire(g_ip_address_changed, 0);
    run_ready();
    EXPECT_EQ(3, g_queries);
    EXPECT_FALSE(admitted("192.0.2.5"));
    EXPECT_TRUE(admitted("192.0.2.9"));
}

TEST_F(AccessFilterNames, ChangesWhileResolvingStartNoSecondTask) {
    access_filter_load();
    applied("dns_primary");
    event_fire(g_ip_address_changed, 0);
    EXPECT_EQ(1, task_ready_count());
    run_ready();
    EXPECT_EQ(1, g_queries);
}

} // namespace
