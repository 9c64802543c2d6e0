// Host names through the resolver added; literal addresses without one.
#include <gtest/gtest.h>

#include <cstring>

#include "io/resolver.h"

namespace {

int g_asked = 0;

// Answers two fixed names without any network. The count goes up before the name is looked at, so
// failed lookups are counted too. An IPv4 answer fills the four bytes and leaves the flag alone;
// an IPv6 answer sets only the flag.
int resolve_known(const char* name, uint8_t v4[4], bool* v6) {
    ++g_asked;
    if (strcmp(name, "printhost.example") == 0) {
        memcpy(v4, "\xc0\x00\x02\x05", 4);
        return 0;
    }
    if (strcmp(name, "six.example") == 0) {
        *v6 = true;
        return 0;
    }
    return -3; // any failure counts as -1
}
Resolver g_resolver{{}, resolve_known};

struct Case {
    const char* name;
    bool with_resolver;
    int result;
    bool is_ipv6;
    const char* ipv4; // expected bytes when an IPv4 answer
    int asked;        // times the resolver was asked
};

TEST(Resolver, LiteralsNamesAndFailures) {
    const Case cases[] = {
        {"192.0.2.1", false, 0, false, "\xc0\x00\x02\x01", 0},
        {"2001:db8::1", false, 0, true, nullptr, 0},
        {"printhost.example", false, -1, false, nullptr, 0},
        {"", true, -1, false, nullptr, 0},
        {"192.0.2.1", true, 0, false, "\xc0\x00\x02\x01", 0},
        {"printhost.example", true, 0, false, "\xc0\x00\x02\x05", 1},
        {"six.example", true, 0, true, nullptr, 1},
        {"nx.example", true, -1, false, nullptr, 1},
        // The device's own zero-padded form is decimal, never octal, and needs no resolver.
        {"192.000.002.001", false, 0, false, "\xc0\x00\x02\x01", 0},
        {"010.000.000.077", true, 0, false, "\x0a\x00\x00\x4d", 0},
        {"256.000.000.001", false, -1, false, nullptr, 0},
        {"1.2.3", false, -1, false, nullptr, 0},
        {"1.2.3.4.5", false, -1, false, nullptr, 0},
        {"0001.2.3.4", false, -1, false, nullptr, 0},
    };
    for (const Case& c : cases) {
        // Removed first so that a row without a resolver does not inherit the one added by the row
        // before.
        resolver_remove(&g_resolver);
        if (c.with_resolver) resolver_add(&g_resolver);
        EXPECT_EQ(resolver_installed(), c.with_resolver);
        g_asked = 0;
        uint8_t v4[4] = {0, 0, 0, 0};
        bool v6 = false;
        EXPECT_EQ(resolve_host(c.name, v4, &v6), c.result) << c.name;
        EXPECT_EQ(v6, c.is_ipv6) << c.name;
        if (c.ipv4) {
            EXPECT_EQ(memcmp(v4, c.ipv4, 4), 0) << c.name;
        }
        EXPECT_EQ(g_asked, c.asked) << c.name;
    }
    resolver_remove(&g_resolver);
}

TEST(Resolver, Ipv4OnlyRefusesIpv6AnswersAndKeepsTheAddressOnFailure) {
    resolver_add(&g_resolver);
    uint8_t v4[4] = {9, 9, 9, 9};
    EXPECT_EQ(resolve_host_ipv4("six.example", v4), -1);
    EXPECT_EQ(resolve_host_ipv4("nx.example", v4), -1);
    EXPECT_EQ(memcmp(v4, "\x09\x09\x09\x09", 4), 0);
    EXPECT_EQ(resolve_host_ipv4("printhost.example", v4), 0);
    EXPECT_EQ(memcmp(v4, "\xc0\x00\x02\x05", 4), 0);
    resolver_remove(&g_resolver);
}

} // namespace
