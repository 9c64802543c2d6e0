// ZeroConf: the candidate sequence of a MAC, and task "ZConf" claiming, giving way to an owner
// that answers, defending against repeated conflicts and returning to probing on a link change.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>

#include "device_root.h"
#include "kernel_clock.h"
#include "net/interface/interface.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"

namespace {

// Network byte order, the same as the bytes own() copies out of the parameters, so the two can be
// compared directly.
uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// Expects network byte order. INET_ADDRSTRLEN has room for the longest dotted quad and its end, so
// inet_ntop does not return null here, which a std::string could not be built from.
std::string text(uint32_t address) {
    char out[INET_ADDRSTRLEN];
    in_addr a{address};
    return inet_ntop(AF_INET, &a, out, sizeof out);
}

// A MAC and the first four candidates it gives after a reset, in order.
struct Sequence {
    uint8_t mac[6];
    const char* candidates[4];
};

// Worked out by hand from the derivation (MAC bytes of 0x80 and above count negative).
const Sequence SEQUENCES[] = {
    {{0x02, 0x42, 0xAC, 0x11, 0x00, 0x02},
     {"169.254.103.203", "169.254.26.196", "169.254.16.127", "169.254.159.197"}},
    {{0x00, 0x80, 0x92, 0xFF, 0xA5, 0xC3},
     {"169.254.66.82", "169.254.48.247", "169.254.106.88", "169.254.103.238"}},
    {{0x02, 0x9A, 0xC3, 0xF0, 0x81, 0xFE},
     {"169.254.36.161", "169.254.55.253", "169.254.44.38", "169.254.225.3"}},
    {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
     {"169.254.222.1", "169.254.170.21", "169.254.182.128", "169.254.12.6"}},
    {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     {"169.254.44.12", "169.254.56.122", "169.254.132.244", "169.254.86.89"}},
};

TEST(LinkLocalSequence, EachMacGivesItsSequenceAgainAfterARestart) {
    for (const Sequence& s : SEQUENCES) {
        for (int start = 0; start < 2; ++start) { // a restart begins the same sequence
            SCOPED_TRACE(std::string(s.candidates[0]) + " start " + std::to_string(start));
            // The sequence goes on from call to call, so without the reset the second round would
            // begin at the fifth candidate.
            pick_link_local_reset();
            for (const char* expected : s.candidates)
                EXPECT_EQ(text(pick_link_local(s.mac)), expected);
        }
    }
}

// Each of the last two octets is a remainder of 253 plus 1, which keeps 0, 254 and 255 out. The
// long run matters because the numbers behind it go on changing and may turn negative, where a
// plain C++ remainder would be negative too and give an octet outside the range.
TEST(LinkLocalSequence, OctetsStayBetweenOneAnd253) {
    for (const Sequence& s : SEQUENCES) {
        pick_link_local_reset();
        for (int i = 0; i < 2000; ++i) {
            uint32_t candidate = pick_link_local(s.mac);
            const auto* o = reinterpret_cast<const uint8_t*>(&candidate);
            ASSERT_TRUE(o[0] == 169 && o[1] == 254) << text(candidate);
            ASSERT_TRUE(o[2] >= 1 && o[2] <= 253 && o[3] >= 1 && o[3] <= 253) << text(candidate);
        }
    }
}

int g_claims = 0;
int g_nothing_to_claim = 0;
// The two steps stand for the two ways a run of the task can end: an address was claimed, or there
// was nothing to claim. The tests count both to see that a run takes the right one, and takes it
// once.
AddressStep g_claim_step{{}, AddressPhase::LinkLocalClaim, "claimed", [] { ++g_claims; }};
AddressStep g_unclaimed_step{
    {}, AddressPhase::NothingToClaim, "unclaimed", [] { ++g_nothing_to_claim; }};

// Has to differ from the own MAC set in SetUp, so that its packets come from another host.
const uint8_t PEER_MAC[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Runs the real task "ZConf" on a fake clock, with an own MAC whose candidates are known from
// SEQUENCES[1]. Parameters, interface name, MAC and link state are globals shared with other
// tests, so SetUp saves them and TearDown puts them back.
class ZConfTask : public ::testing::Test, protected FakeKernelClock {
  protected:
    TempDeviceRoot root_;
    ParamRecord saved_{};
    const char* saved_ifname_ = nullptr;
    int32_t saved_wifi_ = 0;
    uint8_t saved_mac_[6] = {};
    Ticks saved_link_change_ = 0;

    void SetUp() override {
        ASSERT_TRUE(root_.make_root({"etc", "tmp", "flash"}));
        install_fake_clock(10000);
        saved_ = g_params;
        saved_ifname_ = g_active_ifname;
        saved_wifi_ = g_wifi_state;
        memcpy(saved_mac_, g_own_mac_addr, 6);
        saved_link_change_ = g_last_link_change;
        g_active_ifname = "nosuch-if0"; // interface calls fail harmlessly
        g_wifi_state = 1;               // wireless active: no wait for the wired link
        memcpy(g_own_mac_addr, SEQUENCES[1].mac, 6);
        // Makes each test begin at candidates[0], whatever earlier tests have drawn from the
        // sequence.
        pick_link_local_reset();
        arp_reset();
        address_steps_clear();
        ASSERT_TRUE(address_step_add(&g_claim_step));
        ASSERT_TRUE(address_step_add(&g_unclaimed_step));
        g_claims = 0;
        g_nothing_to_claim = 0;
        memset(g_params.ip_addr, 0, 4);
        memset(g_params.ip_mask, 0, 4);
        memset(g_params.ip_gate, 0, 4);
        g_params.ip_zconf = 1;
        // Neither 0 nor 1, the values the tests look for, so finding one of those shows that the
        // task or the ARP input has set it.
        zconf_state = -1;
    }
    void TearDown() override {
        address_steps_clear();
        g_last_link_change = saved_link_change_;
        memcpy(g_own_mac_addr, saved_mac_, 6);
        g_wifi_state = saved_wifi_;
        g_active_ifname = saved_ifname_;
        g_params = saved_;
        remove_fake_clock();
    }

    static uint32_t own() {
        uint32_t a;
        memcpy(&a, g_params.ip_addr, 4);
        return a;
    }
    // Moves the clock on in small steps until `done` holds; false after `limit` ticks.
    bool advance_until(bool (*done)(), Ticks limit) {
        // Lets a task that was just started take its first turn before the clock moves. After that
        // the condition is looked at every 5 ticks, so a limit of 400 allows at most 80 steps.
        run_ready();
        for (Ticks t = 0; t < limit && !done(); t += 5)
            advance(5);
        return done();
    }
    // The task ends by itself when its work is done, so its absence is the sign. It is equally
    // absent before zconf_start.
    static bool finished() { return task_find("ZConf") < 0; }
    // An ARP packet (without the Ethernet header) from the peer.
    static void arp_from_peer(uint16_t op, uint32_t sender, uint32_t target) {
        // The fixed start of an ARP packet: hardware type 1 (Ethernet), protocol 0x0800 (IPv4),
        // address lengths 6 and 4, then the operation, 1 for a request and 2 for a reply. The
        // sender's MAC follows at 8 and its address at 14, the target's address at 24. The
        // target's MAC at 18 stays zero.
        uint8_t p[28] = {0, 1, 8, 0, 6, 4, 0, static_cast<uint8_t>(op)};
        memcpy(p + 8, PEER_MAC, 6);
        memcpy(p + 14, &sender, 4);
        memcpy(p + 24, &target, 4);
        arp_input(p, sizeof p);
    }
};

TEST_F(ZConfTask, NothingToClaimOnlyRunsItsSteps) {
    struct Case {
        const char* name;
        uint8_t zconf;
        uint8_t address[4];
    };
    const Case cases[] = {
        {"ZeroConf off", 0, {192, 0, 2, 10}},
        {"a routable address", 1, {192, 0, 2, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset for each case, whereas g_claims is left alone: it has to stay 0 over all the cases
        // together.
        g_nothing_to_claim = 0;
        g_params.ip_zconf = c.zconf;
        memcpy(g_params.ip_addr, c.address, 4);
        ASSERT_TRUE(zconf_start());
        ASSERT_TRUE(advance_until(finished, 100));
        EXPECT_EQ(g_nothing_to_claim, 1);
        EXPECT_EQ(g_claims, 0);
        EXPECT_EQ(own(), ip("192.0.2.10"));
    }
}

TEST_F(ZConfTask, UnansweredFirstCandidateIsClaimedAfterProbesAndAnnouncements) {
    g_params.bonjour = 0; // the responder's switch is the steps' business, not ZeroConf's
    ASSERT_TRUE(zconf_start());
    run_ready();
    EXPECT_EQ(own(), ip(SEQUENCES[1].candidates[0]));
    EXPECT_TRUE(zconf_running());
    // Stops 10 ticks short of the probing time. The candidate is already in the parameters by
    // then, but the steps of a claim must not have run.
    advance(ZCONF_PROBE_TICKS - 10); // still probing: nothing claimed yet
    EXPECT_EQ(g_claims, 0);
    ASSERT_TRUE(advance_until(finished, 400));
    EXPECT_EQ(own(), ip(SEQUENCES[1].candidates[0]));
    EXPECT_EQ(zconf_state, 0);
    EXPECT_FALSE(zconf_running());
    EXPECT_EQ(g_claims, 1);
}

TEST_F(ZConfTask, AnsweredCandidateGivesWayToTheNext) {
    ASSERT_TRUE(zconf_start());
    run_ready();
    ASSERT_EQ(own(), ip(SEQUENCES[1].candidates[0]));
    advance(10);
    // The sender address is the candidate itself, which is what marks it as taken. The task then
    // has to move on to candidates[1] at once and probe that from the beginning.
    arp_from_peer(2, own(), 0); // the owner answers the probe
    run_ready();
    EXPECT_EQ(own(), ip(SEQUENCES[1].candidates[1]));
    ASSERT_TRUE(advance_until(finished, 600));
    EXPECT_EQ(own(), ip(SEQUENCES[1].candidates[1]));
    EXPECT_EQ(zconf_state, 0);
    EXPECT_EQ(g_claims, 1);
}

TEST_F(ZConfTask, OnlyARepeatedConflictWhileClaimedMovesToANewAddress) {
    ASSERT_TRUE(zconf_start());
    ASSERT_TRUE(advance_until(finished, 600));
    ASSERT_EQ(own(), ip(SEQUENCES[1].candidates[0]));
    uint32_t claimed = own();
    arp_from_peer(1, claimed, claimed); // another host announces our address: noted only
    run_ready();
    EXPECT_TRUE(finished());
    EXPECT_EQ(zconf_state, 0);
    // The conflicts come at 0, 2100 and 2600 ticks. The second is too far from the first to count
    // as repeated, but it becomes the new reference: the third is 500 ticks after it. Measured
    // from the first, the third would be 2600 ticks away and would not count either.
    advance(2100); // long after: again only noted
    arp_from_peer(1, claimed, claimed);
    run_ready();
    EXPECT_TRUE(finished());
    advance(500); // within 2000 ticks of the last one: a new address
    arp_from_peer(1, claimed, claimed);
    // Looked at without running any task in between: the ARP input itself changes the state and
    // starts the task again.
    EXPECT_EQ(zconf_state, 1);
    EXPECT_FALSE(finished());
    ASSERT_TRUE(advance_until(finished, 600));
    EXPECT_EQ(own(), ip(SEQUENCES[1].candidates[1]));
    EXPECT_EQ(zconf_state, 0);
    // One claim for the first address and one for its replacement.
    EXPECT_EQ(g_claims, 2);
}

TEST_F(ZConfTask, LinkChangeWhileAnnouncingProbesOnceMoreAndThenClaims) {
    ASSERT_TRUE(zconf_start());
    run_ready();
    for (int i = 0; i < 40 && g_claims == 0; ++i) { // into the announcement wait
        advance(5);
        // 10000 is the clock's start in SetUp. The loop stops a few ticks after the probing time
        // is over, when the address is being announced but not yet claimed.
        if (now > 10000 + ZCONF_PROBE_TICKS + 5) break;
    }
    ASSERT_EQ(g_claims, 0);
    // Set before the event goes out, so that a task woken by it already finds the new time.
    g_last_link_change = now;
    task_broadcast(EV_LINK_CHANGE);
    run_ready();
    EXPECT_EQ(g_claims, 0); // back to probing
    // One more round of probes and announcements, far from 255 rounds of probes.
    ASSERT_TRUE(advance_until(finished, 2 * (ZCONF_PROBE_TICKS + ZCONF_ANNOUNCE_GAP) + 40));
    EXPECT_EQ(g_claims, 1);
    // A link change repeats the probing for the same candidate. Moving on to the next one is kept
    // for conflicts.
    EXPECT_EQ(own(), ip(SEQUENCES[1].candidates[0]));
}

} // namespace
