/*
 * Checks the resolver file that follows from the DNS settings, and the validity checks for names
 * and hosts. The fixture tests change settings with params_set and read /var/resolv.conf back,
 * after load_device where a setting waits for the next start. The DnsName and HostEntry tests call
 * dns_name_valid and host_entry_valid directly and need no loaded device.
 */
#include "param_fixture.h"

#include <cstring>

namespace {

class ResolvConf : public DeviceRoot {
  protected:
    void SetUp() override {
        DeviceRoot::SetUp();
        // The template has to be in place before load_device reads the settings, and after the
        // base SetUp.
        use_template("usb1");
        load_device();
    }
};

} // namespace

TEST_F(ResolvConf, SettingTheServerRewritesTheFile) {
    ASSERT_EQ(params_set("dns_domain", "lab.example"), 0);
    ASSERT_EQ(params_set("dns_primary", "192.0.2.53"), 0);
    EXPECT_EQ(read_file("/var/resolv.conf"), "domain lab.example\nnameserver 192.0.2.53\n");
    // Each set rewrites the file, so the old copy holds what the previous set left: the domain
    // line alone.
    EXPECT_EQ(read_file("/var/resolv.conf.old"), "domain lab.example\n");
    EXPECT_EQ(mode_of("/var/resolv.conf"), 0644u);
    EXPECT_FALSE(std::filesystem::exists(path("/var/resolv.conf.tmp")));
    ASSERT_EQ(params_set("dns_secondary", "198.51.100.1"), 0);
    EXPECT_EQ(read_file("/var/resolv.conf"),
              "domain lab.example\nnameserver 192.0.2.53\nnameserver 198.51.100.1\n");
}

TEST_F(ResolvConf, SwitchingDnsOffTakesEffectAtTheNextStart) {
    ASSERT_EQ(params_set("dns_primary", "192.0.2.53"), 0);
    ASSERT_EQ(params_set("dns", "off"), 0);
    // "dns" is not applied at once: the file keeps the values in force.
    EXPECT_EQ(read_file("/var/resolv.conf"), "nameserver 192.0.2.53\n");
    load_device();
    // With DNS off the file is emptied, not removed.
    EXPECT_EQ(read_file("/var/resolv.conf"), "");
}

TEST_F(ResolvConf, DomainThatIsNoDnsNameIsLeftOut) {
    // A line end never even reaches the store's record.
    EXPECT_EQ(params_set("dns_domain", "evil\nnameserver 203.0.113.9"), -3);
    EXPECT_EQ(read_file("/var/resolv.conf"), "");
    const std::string bad[] = {"a b",          "-lead.example", "trail-.example",
                               "dot..example", "semi;colon",    std::string(64, 'a')};
    for (const std::string& d : bad) {
        // The store accepts these names and returns 0; it is the resolver file that leaves them
        // out.
        ASSERT_EQ(params_set("dns_domain", d.c_str()), 0) << d;
        EXPECT_EQ(read_file("/var/resolv.conf"), "") << d;
    }
}

TEST(DnsName, Validity) {
    // One trailing dot is allowed, but a lone dot or an empty label is not.
    for (const char* ok : {"example", "lab.example", "a-b.c0.example.", "x"})
        EXPECT_TRUE(dns_name_valid(ok)) << ok;
    for (const char* bad : {"", ".", "a..b", "-a", "a-", "a_b", "a b", "a/b", ".a"})
        EXPECT_FALSE(dns_name_valid(bad)) << bad;
    EXPECT_TRUE(dns_name_valid(std::string(63, 'a').c_str()));
    EXPECT_FALSE(dns_name_valid(std::string(64, 'a').c_str()));
    // 64 times "abc." is 256 characters. Each label is fine by itself, so only the total length
    // can make the name invalid.
    std::string long_name;
    for (int i = 0; i < 64; ++i)
        long_name += "abc.";
    EXPECT_FALSE(dns_name_valid(long_name.c_str()));
}

TEST(HostEntry, LiteralsWithoutResolver) {
    EXPECT_EQ(host_entry_valid("192.0.2.1"), 1);
    EXPECT_EQ(host_entry_valid("2001:db8::1"), 1);
    EXPECT_EQ(host_entry_valid("0.0.0.0"), 0);
    EXPECT_EQ(host_entry_valid(""), 0);
    EXPECT_EQ(host_entry_valid(nullptr), 0);
    // No resolver has been added here, so a name cannot be turned into an address.
    EXPECT_EQ(host_entry_valid("mail.example"), 0);
}

TEST(HostEntry, ThroughTheResolver) {
    Resolver resolver;
    resolver.resolve = [](const char* name, uint8_t v4[4], bool* v6) {
        if (strcmp(name, "mail.example") == 0) {
            memcpy(v4, "\xc0\x00\x02\x19", 4);
            return 0;
        }
        if (strcmp(name, "six.example") == 0) {
            *v6 = true;
            return 0;
        }
        // Reports success without giving any address, which must still count as no valid host.
        if (strcmp(name, "zero.example") == 0) return 0;
        return -1;
    };
    resolver_add(&resolver);
    EXPECT_EQ(host_entry_valid("mail.example"), 1);
    EXPECT_EQ(host_entry_valid("six.example"), 1);
    EXPECT_EQ(host_entry_valid("zero.example"), 0);
    EXPECT_EQ(host_entry_valid("nx.example"), 0);
    EXPECT_EQ(host_entry_valid("192.0.2.1"), 1); // literals never reach the resolver
    // The resolver is a local object, so it must be taken off the list before it goes out of
    // scope.
    resolver_remove(&resolver);
}
