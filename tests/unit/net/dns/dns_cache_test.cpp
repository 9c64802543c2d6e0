// The resolver's cache on the fake kernel clock: lifetimes, the replacement rule, reverse
// lookups, dotted addresses without DNS and the "DNS Cache" listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel_clock.h"
#include "net/dns/dns_internal.h"
#include "params/params.h"

namespace {

// Drives the resolver's cache through a fake clock, so that a row's lifetime is moved tick by tick
// by adding to `now` instead of waiting. The cache, the clock and `g_params.dns` are shared by the
// whole process, so SetUp installs the clock and empties the cache before a test fills it, and
// TearDown empties it again before the clock goes. Tests then look at the rows directly, through
// dns_resolve, or in the printed listing.
class DnsCacheTest : public ::testing::Test, protected FakeKernelClock {
  protected:
    void SetUp() override {
        install_fake_clock(1000);
        dns_cache_clear();
        g_params.dns = 1;
    }
    void TearDown() override {
        dns_cache_clear();
        remove_fake_clock();
    }
    static void enter(const char* name, uint8_t last, uint32_t ttl) {
        const uint8_t a[4] = {192, 0, 2, last};
        dns_cache_enter(name, a, ttl);
    }
};

TEST_F(DnsCacheTest, RowValidUntilItsExpiry) {
    enter("a.example", 1, 10);
    // The expiry tick itself still counts as valid: a row entered at 1000 for 10 s is found at
    // exactly 1000 + 10 * TICKS_PER_SECOND and is gone one tick later.
    now += 10 * TICKS_PER_SECOND;
    ASSERT_NE(dns_cache_lookup("a.example"), nullptr);
    now += 1;
    EXPECT_EQ(dns_cache_lookup("a.example"), nullptr);
}

TEST_F(DnsCacheTest, ZeroTtlExpiresTheNextTick) {
    enter("a.example", 1, 0);
    EXPECT_NE(dns_cache_lookup("a.example"), nullptr);
    now += 1;
    EXPECT_EQ(dns_cache_lookup("a.example"), nullptr);
    uint8_t out[4];
    EXPECT_EQ(dns_resolve("a.example", out), 0); // asks again: outside a task nothing answers
}

TEST_F(DnsCacheTest, LookupIsExactAndCaseSensitive) {
    enter("a.example", 1, 60);
    EXPECT_EQ(dns_cache_lookup("A.example"), nullptr);
    EXPECT_EQ(dns_cache_lookup("a.exampl"), nullptr);
    uint8_t out[4] = {};
    // The hit must come from the cache, since no task runs here to wait for a server's reply.
    EXPECT_EQ(dns_resolve("a.example", out), 1);
    EXPECT_EQ(out[3], 1);
}

TEST_F(DnsCacheTest, NinthNameReplacesTheEarliestExpiry) {
    // These fill all eight rows in order, so n0 is in row 0 and n7 in row 7. Rows 3 and 5 tie for
    // the earliest expiry.
    const uint32_t ttls[8] = {50, 40, 30, 20, 25, 20, 60, 70};
    for (int i = 0; i < 8; ++i)
        enter(("n" + std::to_string(i)).c_str(), static_cast<uint8_t>(i), ttls[i]);
    enter("ninth", 9, 100);
    EXPECT_STREQ(dns_cache_row(3)->name, "ninth"); // first of the two earliest (20)
    EXPECT_STREQ(dns_cache_row(5)->name, "n5");
    EXPECT_EQ(dns_cache_lookup("n3"), nullptr);
    // Row 3 now expires at 100 s, which leaves row 5 (20 s) as the earliest, so the tie's second
    // row goes next.
    enter("tenth", 10, 100);
    EXPECT_STREQ(dns_cache_row(5)->name, "tenth");
}

TEST_F(DnsCacheTest, SameNameReusesItsRow) {
    enter("a.example", 1, 10);
    enter("b.example", 2, 10);
    enter("a.example", 3, 99);
    EXPECT_EQ(dns_cache_row(0)->address[3], 3);
    // Row 2 is still unused, which shows that the third entry rewrote row 0 instead of taking a
    // new one.
    EXPECT_EQ(dns_cache_row(2)->expiry, 0);
}

TEST_F(DnsCacheTest, DottedAddressesResolveWithoutDns) {
    g_params.dns = 0;
    struct Case {
        const char* name;
        int result;
        uint8_t address[4];
    } cases[] = {
        {"192.168.1.10", 1, {192, 168, 1, 10}},
        {"192.168.1", 0, {}},
        {"192.168.1.256", 0, {}},
        {"192.168.1.10x", 0, {}},
        {"", 0, {}},
        {"printer.example", 0, {}}, // a name needs DNS, which is off
    };
    for (const auto& c : cases) {
        uint8_t out[4] = {};
        EXPECT_EQ(dns_resolve(c.name, out), c.result) << c.name;
        if (c.result) {
            EXPECT_EQ(memcmp(out, c.address, 4), 0) << c.name;
        }
    }
}

TEST_F(DnsCacheTest, ListingShowsRowsWithTheirLifetime) {
    enter("a.example", 7, 10);
    // The row was entered for 1000 ticks and 850 are left.
    now += 150; // 8.5 s left: shown as 9
    char text[4096];
    int n = dns_cache_page(text, sizeof text, 0);
    std::string page(text, static_cast<size_t>(n));
    // rfind with position 0 can only match at the start, so this checks that the page begins with
    // the heading.
    EXPECT_EQ(page.rfind(std::string(63, '-') + "\nDNS Cache\n\n#   name" + std::string(28, ' ') +
                             "   IP Address        ttl (secs)\n\n",
                         0),
              0u);
    EXPECT_NE(page.find("0   a.example                          192.000.002.007   9\n"),
              std::string::npos);
    // Row 7 was never filled, yet it is listed with a blank name and a zero address.
    EXPECT_NE(page.find("7                                      000.000.000.000   0\n"),
              std::string::npos);
}

TEST_F(DnsCacheTest, HtmlListingEscapesNames) {
    enter("a<b", 7, 10);
    char html[8192];
    int n = dns_cache_page(html, sizeof html, 2);
    std::string page(html, static_cast<size_t>(n));
    EXPECT_EQ(page.rfind("<HR><H3>DNS Cache</H3>\n<TABLE BORDER=\"0\"", 0), 0u);
    EXPECT_NE(page.find("<TR><TD>0<TD>a&lt;b"), std::string::npos);
    EXPECT_EQ(page.find("a<b"), std::string::npos);
    EXPECT_NE(page.find("</tbody></TABLE>\n"), std::string::npos);
}

} // namespace
