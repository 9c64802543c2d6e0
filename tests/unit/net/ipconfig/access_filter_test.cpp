// Sender entry parsing, the access check of a peer, and the kernel rules built from entries.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <vector>

#include "params/params.h"
#include "net/ipconfig/ipconfig.h"
#include "net/ipconfig/ipfilter_rules.h"

namespace {

// The result is in network byte order, the form that entries and kernel rules are compared in
// below.
uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

TEST(SenderParse, Table) {
    struct Case {
        const char* text;
        int kind;
        const char* address;
        const char* mask;
    };
    const Case cases[] = {
        {"", SENDER_EMPTY, "0.0.0.0", "255.255.255.255"},
        {"192.0.2.7", SENDER_ADDRESS, "192.0.2.7", "255.255.255.255"},
        {"192.0.2.*", SENDER_PREFIX, "192.0.2.0", "255.255.255.0"},
        {"198.51.*", SENDER_PREFIX, "198.51.0.0", "255.255.0.0"},
        {"10.*", SENDER_PREFIX, "10.0.0.0", "255.0.0.0"},
        {"*", SENDER_ANY, "0.0.0.0", "0.0.0.0"},
        {"*anything", SENDER_ANY, "0.0.0.0", "0.0.0.0"},
        {"10", SENDER_NONE, "0.0.0.0", "255.255.255.255"},
        {"10.1.2", SENDER_NONE, "0.0.0.0", "255.255.255.255"},
        {"printer.example", SENDER_HOSTNAME, "0.0.0.0", "255.255.255.255"},
        {"300.1.2.3", SENDER_HOSTNAME, "0.0.0.0", "255.255.255.255"},
        {"1.2.3.4.5", SENDER_HOSTNAME, "0.0.0.0", "255.255.255.255"},
    };
    for (const Case& c : cases) {
        SenderEntry e = sender_parse(c.text);
        EXPECT_EQ(e.kind, c.kind) << c.text;
        EXPECT_EQ(e.address, ip(c.address)) << c.text;
        EXPECT_EQ(e.mask, ip(c.mask)) << c.text;
    }
}

// Sets the eight sender texts and derives their entries as the bring-up does.
class AccessFilter : public ::testing::Test {
  protected:
    // Owns the characters that g_params.ip[].sender points to during a test, so it must outlive
    // every use of those pointers.
    std::vector<std::string> texts_ = std::vector<std::string>(ACCESS_ENTRIES);
    char* saved_[ACCESS_ENTRIES] = {};

    void SetUp() override {
        for (int i = 0; i < ACCESS_ENTRIES; ++i)
            saved_[i] = g_params.ip[i].sender;
    }
    void TearDown() override {
        // The saved pointers go back before texts_ is destroyed with the fixture; otherwise
        // g_params would point to freed text.
        for (int i = 0; i < ACCESS_ENTRIES; ++i)
            g_params.ip[i].sender = saved_[i];
    }
    void senders(std::vector<std::string> list) {
        // Entries not given become empty texts, so nothing from an earlier list stays active.
        list.resize(ACCESS_ENTRIES);
        // Must come before the pointers are taken below, as the assignment may move the
        // characters.
        texts_ = list;
        for (int i = 0; i < ACCESS_ENTRIES; ++i) {
            g_params.ip[i].sender = texts_[i].data();
            // Clears the old address and mask, so that what the check sees comes from the new
            // text.
            memset(g_params.ip[i].addr, 0, 4);
            memset(g_params.ip[i].mask, 0, 4);
        }
        access_filter_load(); // host names start a resolver task, which never runs here
    }
};

// Uses sockaddr_storage, which is large enough for both families, so IPv4 and IPv6 peers fit in
// one table.
sockaddr_storage peer4(const char* text) {
    sockaddr_storage s{};
    auto* in = reinterpret_cast<sockaddr_in*>(&s);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, text, &in->sin_addr);
    return s;
}

sockaddr_storage peer6(const char* text) {
    sockaddr_storage s{};
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
    in6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, text, &in6->sin6_addr);
    return s;
}

int allowed(const sockaddr_storage& s) {
    return ip_access_allowed_addr(reinterpret_cast<const sockaddr*>(&s));
}

TEST_F(AccessFilter, PeersAgainstEntries) {
    senders({"192.0.2.2", "198.51.100.*", "", "10.1"});
    struct Case {
        sockaddr_storage peer;
        int expected;
        const char* what;
    };
    const Case cases[] = {
        {peer4("192.0.2.2"), 1, "listed address"},
        {peer4("192.0.2.3"), 0, "other address"},
        {peer4("198.51.100.77"), 1, "inside the /24"},
        {peer4("198.51.101.1"), 0, "outside the /24"},
        {peer4("0.0.0.0"), 0, "0.0.0.0 matches no entry of 1-3 numbers"},
        {peer6("::ffff:192.0.2.2"), 1, "IPv4-mapped listed"},
        {peer6("::ffff:192.0.2.9"), 0, "IPv4-mapped not listed"},
        {peer6("::192.0.2.2"), 1, "IPv4-compatible listed"},
        {peer6("2001:db8::1"), 0, "native IPv6"},
        {peer6("::"), 0, "unspecified IPv6"},
        {peer6("::1"), 0, "IPv6 loopback"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(allowed(c.peer), c.expected) << c.what;
}

TEST_F(AccessFilter, NativeIpv6DoesNotMatchAsZeroAddress) {
    // An entry whose address is 0.0.0.0/32 (an unresolved host name) must not admit IPv6 peers.
    senders({"unresolved.example"});
    EXPECT_EQ(allowed(peer6("2001:db8::5")), 0);
    EXPECT_EQ(allowed(peer4("0.0.0.0")), 0);
}

TEST_F(AccessFilter, WildcardAdmitsEveryone) {
    senders({"*"});
    EXPECT_EQ(allowed(peer4("203.0.113.5")), 1);
    // The star also admits a native IPv6 peer, which has no IPv4 address to compare.
    EXPECT_EQ(allowed(peer6("2001:db8::1")), 1);
}

TEST_F(AccessFilter, NoEntriesAdmitNobody) {
    // All entries are empty, and an empty filter is closed, not open.
    senders({});
    EXPECT_EQ(allowed(peer4("192.0.2.2")), 0);
}

TEST_F(AccessFilter, KernelRulesFollowEntries) {
    senders({"192.0.2.2", "*", "", "198.51.*"});
    FilterRule rules[ACCESS_ENTRIES];
    int n = ipfilter_sender_rules(rules, ACCESS_ENTRIES);
    // The star and the empty entry produce no rule, and the others are packed in order, so the
    // fourth entry lands in rules[1]. The assertion also keeps the checks below from reading unset
    // rules.
    ASSERT_EQ(n, 2);
    EXPECT_EQ(rules[0].source, ip("192.0.2.2"));
    EXPECT_EQ(rules[0].source_mask, ip("255.255.255.255"));
    EXPECT_EQ(rules[1].source, ip("198.51.0.0"));
    EXPECT_EQ(rules[1].source_mask, ip("255.255.0.0"));
    EXPECT_TRUE(rules[0].accept && rules[1].accept);
}

} // namespace
