// The state machine on the fake kernel clock against a scripted server: the lease, renewal at
// T1 by unicast, rebinding at T2, the lease lost at its end, NAK, restart with the old address.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "base/ipv4_text.h"
#include "dhcp_packets.h"
#include "kernel_clock.h"
#include "net/dhcp/dhcp.h"
#include "net/ipconfig/ipconfig.h"
#include "params/param_fixture.h"

namespace {

// The hardware address goes both to dhcp_client_init and into the replies built by reply(). The
// two must match, since a reply that carries another address is dropped
// (RepliesForOthersAreIgnored).
const uint8_t MAC[6] = {0x00, 0x20, 0x4A, 0x0A, 0x0B, 0x0C};
const char* SERVER = "192.0.2.1";
const char* LEASED = "192.0.2.50";
const char* LINK_LOCAL = "169.254.7.7";

struct Sent {
    int type;
    uint32_t destination;
    uint32_t ciaddr;
    uint32_t requested; // option 50
    uint32_t server_id; // option 54
    Ticks at;
};

// What the scripted server answers to one message (empty: silence).
using Policy = std::function<Bytes(const Sent&, uint32_t xid)>;

// What one test scripts and what it observes. The -1 defaults switch a feature off: a negative
// link_change_at means no link change is due, and stop_at_wait can't match a counter that starts
// at 0 and grows.
struct Script {
    std::vector<Sent> sent;
    std::deque<Bytes> replies;
    std::vector<std::string> calls;
    Policy policy;
    Ticks link_change_at = -1;
    int waits = 0;         // receive and link waits so far
    int stop_at_wait = -1; // the wait (1 = the first) in which the daemon stops
};

// The functions in FAKE_OPS get no pointer to the test, so they reach the running test's script
// through this global. SetUp points it at the fixture's member and TearDown clears it.
Script* g_script = nullptr;

// Copies the four bytes without swapping them, so an address stays in network order and compares
// directly with ip4(). memcpy also copes with an unaligned offset in the message.
uint32_t load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Records the message, then asks the policy at once and queues its answer for the next
// fake_receive. No fake time passes here. Offset 12 of the message is ciaddr, the address the
// client says it already uses.
void fake_send(DhcpClient& c, uint32_t destination) {
    DhcpReply parsed;
    dhcp_reply_parse(c.message, BOOTP_MESSAGE_SIZE, &parsed); // the request has the same layout
    Sent s{parsed.message_type, destination,         load32(c.message + 12), 0,
           parsed.server_id,    FakeKernelClock::now};
    // Walks the options as code, length, value: a 4-byte option at 240 puts the next one at 246.
    // The bound keeps the length byte inside the message. A BOOTP request starts with 255, so the
    // walk ends at once and requested stays 0.
    for (size_t at = BOOTP_OPTIONS_OFFSET; at + 1 < BOOTP_MESSAGE_SIZE && c.message[at] != 255;
         at += 2 + c.message[at + 1])
        if (c.message[at] == 50) s.requested = load32(c.message + at + 2);
    g_script->sent.push_back(s);
    if (g_script->policy) {
        Bytes reply = g_script->policy(s, c.xid);
        // An empty answer is silence. A policy that needs several replies to one message pushes
        // them into the queue itself and returns an empty one.
        if (!reply.empty()) g_script->replies.push_back(reply);
    }
}

// True when the daemon's stop arrives in this wait: the client is stopped as the stop does it,
// and the wait ends at once.
bool stop_arrives(DhcpClient& c) {
    // Counts before comparing, so the first wait is number 1. Receive and link waits share the
    // counter, and a receive that finds a queued reply counts too.
    if (++g_script->waits != g_script->stop_at_wait) return false;
    c.stopping = true;
    return true;
}

// A queued reply is handed over without moving the clock; an empty queue costs the whole timeout
// and gives -1. Elapsed fake time is therefore exactly the sum of the waits that ran out, which
// lets tests compare times for equality.
int fake_receive(DhcpClient& c, uint8_t* buffer, size_t capacity, int32_t timeout) {
    if (stop_arrives(c)) return -1;
    if (g_script->replies.empty()) {
        FakeKernelClock::now += timeout;
        return -1;
    }
    Bytes r = g_script->replies.front();
    g_script->replies.pop_front();
    size_t n = std::min(r.size(), capacity);
    memcpy(buffer, r.data(), n);
    return static_cast<int>(n);
}

// Returns 1 when the scripted link change falls inside the wait and 0 when the time runs out. A
// timeout of 0 means no limit: a scheduled change is reached however far off it is, and without
// one the call returns 0 with the clock unmoved.
int fake_wait_link(DhcpClient& c, int32_t timeout) {
    if (stop_arrives(c)) return 0;
    Ticks& at = g_script->link_change_at;
    // With the clock at 1000 and a timeout of 300, a change at 1200 is within 1300: the clock
    // moves to 1200, not 1300, and the wait returns 1. A change at 1400 stays pending for a later
    // wait.
    if (at >= 0 && (timeout == 0 || at <= FakeKernelClock::now + timeout)) {
        // The maximum keeps the clock from running backwards when the change was due before this
        // wait began.
        FakeKernelClock::now = std::max(FakeKernelClock::now, at);
        // `at` refers to the script's own field, so this uses the change up and the next wait
        // doesn't report it again.
        at = -1;
        return 1;
    }
    FakeKernelClock::now += timeout;
    return 0;
}

// Writes the address into g_params as well as logging the call, so addr_text() and the client's
// later steps see it. set_by is logged but not stored: a test that checks g_params.ip_set_by sees
// what other code wrote there.
void fake_set_address(uint32_t address, int store, int set_by) {
    memcpy(g_params.ip_addr, &address, 4);
    in_addr a{address};
    g_script->calls.push_back(std::string("addr ") + inet_ntoa(a) + " store " +
                              std::to_string(store) + " by " + std::to_string(set_by));
}

void fake_set_mask(uint32_t mask) {
    in_addr a{mask};
    g_script->calls.push_back(std::string("mask ") + inet_ntoa(a));
}

void fake_set_gate(uint32_t gateway) {
    in_addr a{gateway};
    g_script->calls.push_back(std::string("gate ") + inet_ntoa(a));
}

// Stands for the fallback to a link-local address. It changes both the address and its origin, so
// afterwards the address no longer counts as one from DHCP or BOOTP.
void fake_zeroconf(DhcpClient&) {
    uint32_t ll = ip4(LINK_LOCAL);
    memcpy(g_params.ip_addr, &ll, 4);
    g_params.ip_set_by = IP_BY_ZEROCONF;
    g_script->calls.push_back("zeroconf");
}

// The null entry leaves one operation without a fake. The test for declined addresses works on its
// own copy and sets address_in_use there.
const DhcpOps FAKE_OPS = {fake_send,        fake_receive,  fake_wait_link, nullptr,
                          fake_set_address, fake_set_mask, fake_set_gate,  fake_zeroconf};

// Runs the client one dhcp_step at a time on simulated time. Each test sets script.policy before
// stepping and then reads script.sent, script.calls and g_params. No test sleeps: waits only
// advance the fake clock.
class DhcpClientTest : public DeviceRoot, protected FakeKernelClock {
  protected:
    Script script;
    DhcpClient client;

    void SetUp() override {
        DeviceRoot::SetUp();
        use_template("usb1");
        load_device();
        // Tests measure time as a difference from a saved `now`, so the starting tick has no
        // meaning of its own.
        install_fake_clock(1000);
        g_script = &script;
        g_params.ip_dhcp = 1;
        g_params.ip_bootp = 0;
        // Differs from LEASED and LINK_LOCAL, so addr_text() tells an applied lease or a fallback
        // from an address left alone.
        uint32_t configured = ip4("192.0.2.200");
        memcpy(g_params.ip_addr, &configured, 4);
        dhcp_client_init(client, MAC, &FAKE_OPS);
    }
    void TearDown() override {
        g_script = nullptr;
        remove_fake_clock();
        DeviceRoot::TearDown();
    }

    // A reply of `type` to the message with `xid`, with a lease of `lease` seconds.
    static Bytes reply(int type, uint32_t xid, uint32_t lease = 600) {
        // A NAK grants nothing: its address field is 0, and below it gets the server identifier
        // but no mask, router or lease time.
        ReplyBuilder b(xid, MAC, type == DHCPNAK ? 0 : ip4(LEASED));
        b.type(type).addr(54, SERVER);
        // No T1 or T2 is sent, so the client derives them from the lease: 600 seconds give 300 and
        // 525.
        if (type != DHCPNAK) b.addr(1, "255.255.255.0").addr(3, SERVER).u32(51, lease);
        return b.end();
    }
    // A server that offers and acknowledges everything.
    static Bytes serve(const Sent& s, uint32_t xid) {
        if (s.type == DHCPDISCOVER) return reply(DHCPOFFER, xid);
        if (s.type == DHCPREQUEST) return reply(DHCPACK, xid);
        return {};
    }
    // Steps until the state is `want` (bounded); false when it never gets there.
    bool run_until(int want, int limit = 20) {
        // The state is checked before each step, so a client already in `want` takes none. The
        // limit turns a state that is never reached into a test failure instead of an endless
        // loop.
        for (int i = 0; i < limit && client.state != want; ++i)
            dhcp_step(client);
        return client.state == want;
    }
    std::string addr_text() const {
        in_addr a{load32(g_params.ip_addr)};
        return inet_ntoa(a);
    }
};

TEST_F(DhcpClientTest, DiscoverOfferRequestAckBindsTheLease) {
    script.policy = serve;
    ASSERT_TRUE(run_until(DHCP_BOUND));
    ASSERT_EQ(script.sent.size(), 2u);
    EXPECT_EQ(script.sent[0].type, DHCPDISCOVER);
    EXPECT_EQ(script.sent[1].type, DHCPREQUEST);
    EXPECT_EQ(script.sent[1].requested, ip4(LEASED));
    EXPECT_EQ(script.sent[1].server_id, ip4(SERVER));
    // A destination of 0 is how the client asks the send operation for a broadcast.
    EXPECT_EQ(script.sent[1].destination, 0u); // broadcast
    EXPECT_EQ(addr_text(), LEASED);
    std::vector<std::string> want = {"addr 192.0.2.50 store 0 by 3", "mask 255.255.255.0",
                                     "gate 192.0.2.1"};
    // Compares the whole log, so the order counts too: address, mask, gateway, each set once.
    EXPECT_EQ(script.calls, want);
    EXPECT_EQ(g_params.ip_set_by, IP_BY_DHCP);
    // The leased address is also kept here, which is the field a restart takes its requested
    // address from (RestartRequestsTheOldAddressAndNakLeadsToDiscover).
    EXPECT_EQ(load32(g_params.ip_bootp_addr), ip4(LEASED));
    // Half of the 600-second lease is 300, and seven eighths of it is 525.
    EXPECT_EQ(client.t1, 300u);
    EXPECT_EQ(client.t2, 525u);
}

TEST_F(DhcpClientTest, RenewsAtT1ByUnicastAndKeepsTheAddress) {
    script.policy = serve;
    ASSERT_TRUE(run_until(DHCP_BOUND));
    // Queued replies take no fake time, so this is also the moment the lease was acknowledged.
    Ticks bound_at = now;
    dhcp_step(client); // BOUND: waits T1, then the renewal
    ASSERT_EQ(client.state, DHCP_RENEWING);
    // A reference into the vector, which the next dhcp_step may reallocate by sending. All checks
    // on it must come before that step.
    const Sent& renew = script.sent.back();
    EXPECT_EQ(renew.type, DHCPREQUEST);
    EXPECT_EQ(renew.at - bound_at, 300 * TICKS_PER_SECOND);
    EXPECT_EQ(renew.destination, ip4(SERVER)); // unicast to the server
    EXPECT_EQ(renew.ciaddr, ip4(LEASED));
    // A renewal names its address in ciaddr and leaves option 50 out; a restart does the reverse.
    EXPECT_EQ(renew.requested, 0u);
    dhcp_step(client);
    EXPECT_EQ(client.state, DHCP_BOUND);
    EXPECT_EQ(addr_text(), LEASED);
    // Three calls from binding plus mask and gateway from the renewal make five. A sixth would
    // mean the unchanged address was set again.
    EXPECT_EQ(script.calls.size(), 5u); // mask and gateway again, the address unchanged
}

TEST_F(DhcpClientTest, RebindsAtT2ThenLosesTheLeaseAtItsEnd) {
    script.policy = serve;
    ASSERT_TRUE(run_until(DHCP_BOUND));
    Ticks bound_at = now;
    script.policy = nullptr; // the server is gone
    dhcp_step(client);       // renewal at T1
    // Covers the 225 seconds between T1 at 300 and T2 at 525.
    dhcp_step(client);       // no answer until T2: broadcast REQUEST
    ASSERT_EQ(client.state, DHCP_REBINDING);
    EXPECT_EQ(script.sent.back().destination, 0u);
    EXPECT_EQ(script.sent.back().at - bound_at, 525 * TICKS_PER_SECOND);
    EXPECT_EQ(script.sent.back().ciaddr, ip4(LEASED));
    // The remaining 75 seconds, from 525 to 600. The address came from the lease, so its end
    // brings the link-local fallback.
    dhcp_step(client); // nothing until the lease ends
    EXPECT_EQ(now - bound_at, 600 * TICKS_PER_SECOND);
    EXPECT_EQ(client.state, DHCP_DISCOVER);
    EXPECT_EQ(script.calls.back(), "zeroconf");
    EXPECT_EQ(addr_text(), LINK_LOCAL);
}

TEST_F(DhcpClientTest, NakWhileRenewingFallsBackAndDiscoversAgain) {
    script.policy = serve;
    ASSERT_TRUE(run_until(DHCP_BOUND));
    // Replaced after binding, so the first REQUEST it sees is the renewal.
    script.policy = [](const Sent& s, uint32_t xid) {
        return s.type == DHCPREQUEST ? reply(DHCPNAK, xid) : Bytes{};
    };
    // This step waits for T1 and sends the renewal, which queues the NAK. The next step reads it
    // and gives up the address at once, although 300 of the 600 seconds are left.
    dhcp_step(client);
    dhcp_step(client);
    EXPECT_EQ(client.state, DHCP_DISCOVER);
    EXPECT_EQ(script.calls.back(), "zeroconf");
}

TEST_F(DhcpClientTest, RestartRequestsTheOldAddressAndNakLeadsToDiscover) {
    uint32_t old = ip4("192.0.2.77");
    memcpy(g_params.ip_bootp_addr, &old, 4);
    g_params.ip_set_by = IP_BY_PARAM_FILE; // the address in use is not a lease's
    // Must follow dhcp_client_init, which SetUp has already called, or the start state would be
    // overwritten.
    client.state = DHCP_INIT_REBOOT;
    script.policy = [](const Sent& s, uint32_t xid) {
        return s.type == DHCPREQUEST ? reply(DHCPNAK, xid) : Bytes{};
    };
    dhcp_step(client);
    ASSERT_EQ(script.sent.size(), 1u);
    EXPECT_EQ(script.sent[0].type, DHCPREQUEST);
    EXPECT_EQ(script.sent[0].requested, old);
    // The old address isn't in use yet, so it travels in option 50 and ciaddr stays 0.
    EXPECT_EQ(script.sent[0].ciaddr, 0u);
    dhcp_step(client);
    EXPECT_EQ(client.state, DHCP_DISCOVER);
    EXPECT_TRUE(script.calls.empty()); // no fallback: the address did not come from DHCP
    dhcp_step(client);
    EXPECT_EQ(script.sent.back().type, DHCPDISCOVER);
    // The refusal doesn't erase the old address: the DISCOVER still asks for it in option 50.
    EXPECT_EQ(script.sent.back().requested, old);
}

int always_in_use(DhcpClient&, uint32_t) {
    return 1;
}

// A server that keeps offering an address another host holds: each DECLINE is followed by a
// pause before the next DISCOVER, and the address is reported once.
TEST_F(DhcpClientTest, DeclinedAddressPausesTheNextDiscoverAndIsReportedOnce) {
    DhcpOps ops = FAKE_OPS;
    ops.address_in_use = always_in_use;
    // Initialises the client a second time, before any step, to hand it the changed operations.
    dhcp_client_init(client, MAC, &ops);
    script.policy = serve;
    testing::internal::CaptureStdout();
    // A round takes three steps: send DISCOVER, answer the offer with REQUEST, answer the ACK with
    // DECLINE. Four rounds are 12 steps, and the 13th sends the DISCOVER that the last DECLINE
    // needs behind it for the check below.
    for (int i = 0; i < 13; ++i) // four rounds and the next DISCOVER
        dhcp_step(client);
    std::string out = testing::internal::GetCapturedStdout();
    int declines = 0;
    for (size_t i = 0; i < script.sent.size(); ++i) {
        if (script.sent[i].type != DHCPDECLINE) continue;
        ++declines;
        // ASSERT rather than EXPECT, because the next lines read element i + 1.
        ASSERT_LT(i + 1, script.sent.size());
        EXPECT_EQ(script.sent[i + 1].type, DHCPDISCOVER);
        // Replies take no fake time, so this gap comes from the client's own pause.
        EXPECT_GE(script.sent[i + 1].at - script.sent[i].at, DHCP_DECLINE_WAIT);
    }
    // Without this the loop above would pass with no DECLINE sent at all.
    EXPECT_GE(declines, 3);
    // Compares the complete output, so a second report for a later round would fail here.
    EXPECT_EQ(out, "dhcp: 192.0.2.50 is in use by another host, declined\n");
    EXPECT_TRUE(script.calls.empty()); // the held address was never set
}

TEST_F(DhcpClientTest, NoServerEndsTheRoundAfterEachWait) {
    Ticks start = now;
    ASSERT_TRUE(run_until(DHCP_STOPPED));
    // With no policy set, the one DISCOVER goes unanswered, and exactly one reply wait passes
    // before the round ends.
    EXPECT_EQ(now - start, DHCP_REPLY_WAIT);
    ASSERT_EQ(script.sent.size(), 1u);
    EXPECT_EQ(script.sent[0].type, DHCPDISCOVER);
}

TEST_F(DhcpClientTest, RepliesForOthersAreIgnored) {
    script.policy = [](const Sent& s, uint32_t xid) {
        if (s.type != DHCPDISCOVER) return Bytes{};
        const uint8_t other[6] = {0, 1, 2, 3, 4, 5};
        // Each of the three offers has a single fault: a transaction id with its lowest bit
        // flipped, another hardware address, or an op byte of 1 (a request) instead of 2.
        g_script->replies.push_back(ReplyBuilder(xid ^ 1, MAC, ip4("192.0.2.66")).type(2).end());
        g_script->replies.push_back(ReplyBuilder(xid, other, ip4("192.0.2.67")).type(2).end());
        Bytes bad_op = ReplyBuilder(xid, MAC, ip4("192.0.2.68")).type(2).end();
        bad_op[0] = 1;
        g_script->replies.push_back(bad_op);
        return Bytes{};
    };
    // Ending in DHCP_STOPPED shows that the client went on listening after each rejected reply
    // until the wait ran out.
    ASSERT_TRUE(run_until(DHCP_STOPPED));
    EXPECT_EQ(script.sent.size(), 1u); // no REQUEST for any of them
}

TEST_F(DhcpClientTest, InfiniteLeaseWaitsForTheLinkOnly) {
    script.policy = [](const Sent& s, uint32_t xid) {
        if (s.type == DHCPDISCOVER) return reply(DHCPOFFER, xid, 0xFFFFFFFF);
        return reply(DHCPACK, xid, 0xFFFFFFFF);
    };
    ASSERT_TRUE(run_until(DHCP_BOUND));
    // Zero timers mark a lease that doesn't end by itself.
    EXPECT_EQ(client.t1, 0u);
    // Ten days ahead. A timed wait shorter than that would return 0 before the change, so reaching
    // it in a single step shows that the client waits without a limit.
    script.link_change_at = now + 10 * 24 * 3600 * TICKS_PER_SECOND;
    size_t sent = script.sent.size();
    dhcp_step(client);
    EXPECT_EQ(client.state, DHCP_DISCOVER); // only the link change ended the lease
    // The step that sees the link change sends nothing; the DISCOVER goes out in the step after
    // it.
    EXPECT_EQ(script.sent.size(), sent);
    dhcp_step(client);
    EXPECT_EQ(script.sent.back().type, DHCPDISCOVER);
}

TEST_F(DhcpClientTest, BootpReplyAppliedAfterADhcpRoundWithoutServer) {
    g_params.ip_bootp = 1;
    script.policy = [](const Sent& s, uint32_t xid) {
        // DHCP_NONE is what the parser reports for a message without option 53, which is how a
        // BOOTP request is recognised here.
        if (s.type != DHCP_NONE) return Bytes{}; // only a BOOTP server on the link
        return ReplyBuilder(xid, MAC, ip4("192.0.2.60")).addr(1, "255.255.0.0").end();
    };
    ASSERT_TRUE(run_until(DHCP_STOPPED));
    EXPECT_EQ(bootp_round(client), 1);
    EXPECT_EQ(script.sent.back().type, DHCP_NONE);
    EXPECT_EQ(client.message[BOOTP_OPTIONS_OFFSET], 255); // no options in the request
    // The reply has no router option, so no gateway call is expected.
    std::vector<std::string> want = {"addr 192.0.2.60 store 0 by 2", "mask 255.255.0.0"};
    EXPECT_EQ(script.calls, want);
    EXPECT_EQ(g_params.ip_set_by, IP_BY_BOOTP);
}

TEST_F(DhcpClientTest, BootpSilenceFallsBackOnlyForABootpAddress) {
    g_params.ip_bootp = 1;
    script.policy = [](const Sent& s, uint32_t xid) {
        // A DHCP reply is no BOOTP reply.
        return s.type == DHCP_NONE ? reply(DHCPACK, xid) : Bytes{};
    };
    // First half: the typed reply is refused, the round fails, and an address from the parameter
    // file stays. The second half changes the origin to BOOTP, and then a failed round does fall
    // back.
    g_params.ip_set_by = IP_BY_PARAM_FILE;
    EXPECT_EQ(bootp_round(client), 0);
    EXPECT_TRUE(script.calls.empty());
    g_params.ip_set_by = IP_BY_BOOTP;
    script.policy = nullptr; // silence
    Ticks before = now;
    EXPECT_EQ(bootp_round(client), 0);
    EXPECT_EQ(now - before, DHCP_REPLY_WAIT);
    EXPECT_EQ(script.calls, std::vector<std::string>{"zeroconf"});
}

TEST_F(DhcpClientTest, ServerNamesStoredOnlyWhenValid) {
    params_set("sntp_server", ""); // a configured time server is never replaced
    script.policy = [](const Sent& s, uint32_t xid) {
        ReplyBuilder b(xid, MAC, ip4(LEASED));
        b.type(s.type == DHCPDISCOVER ? DHCPOFFER : DHCPACK).addr(54, SERVER).u32(51, 600);
        b.addr(6, "192.0.2.53").addr(42, "192.0.2.123");
        // Written out as it is, the domain would add a nameserver line of its own to resolv.conf.
        // The space makes the host name unusable too.
        b.text(15, "lab.example\nnameserver 203.0.113.6").text(12, "bad name");
        return b.end();
    };
    ASSERT_TRUE(run_until(DHCP_BOUND));
    // Values are judged one by one: the DNS and time servers are taken from the same reply whose
    // names are refused.
    EXPECT_EQ(std::string(ipv4_text(g_params.dns_primary, 0)), "192.0.2.53");
    EXPECT_STREQ(g_params.sntp_server, "192.0.2.123");
    EXPECT_STRNE(g_params.sys_name, "bad name");
    EXPECT_STRNE(g_params.dns_domain ? g_params.dns_domain : "",
                 "lab.example\nnameserver 203.0.113.6");
    std::string resolv = read_file("/var/resolv.conf");
    EXPECT_EQ(resolv.find("203.0.113.6"), std::string::npos) << resolv;
}

// The counterpart of the test above: it shows that options 12 and 15 are used, so the refusals
// there come from the names' content.
TEST_F(DhcpClientTest, ServerNamesStoredWhenPlain) {
    script.policy = [](const Sent& s, uint32_t xid) {
        ReplyBuilder b(xid, MAC, ip4(LEASED));
        b.type(s.type == DHCPDISCOVER ? DHCPOFFER : DHCPACK).addr(54, SERVER).u32(51, 600);
        b.text(15, "lab.example").text(12, "printer-7");
        return b.end();
    };
    ASSERT_TRUE(run_until(DHCP_BOUND));
    EXPECT_STREQ(g_params.sys_name, "printer-7");
    EXPECT_STREQ(g_params.dns_domain, "lab.example");
}

// The listener's callback has no captures, so it reports through these globals. The test resets
// them first, which keeps a repeated run correct.
uint32_t g_offered_smtp = 0;
int g_replies_taken = 0;

TEST_F(DhcpClientTest, ListenersGetTheTakenReplyWithTheServerValuesForThem) {
    g_offered_smtp = 0;
    g_replies_taken = 0;
    params_set("nf_smtp_srv", "");
    static Listener taken;
    // The argument is the address of the parsed reply passed as an integer. The callback copies
    // the value out and doesn't keep the pointer.
    taken.notify = [](intptr_t arg) {
        ++g_replies_taken;
        g_offered_smtp = reinterpret_cast<const DhcpReply*>(arg)->smtp_server;
    };
    ASSERT_TRUE(event_listen(g_dhcp_reply_taken, &taken));
    script.policy = [](const Sent& s, uint32_t xid) {
        ReplyBuilder b(xid, MAC, ip4(LEASED));
        b.type(s.type == DHCPDISCOVER ? DHCPOFFER : DHCPACK).addr(54, SERVER).u32(51, 600);
        b.addr(69, "192.0.2.25");
        return b.end();
    };
    // The result is kept so that the listener can be removed first: a failing ASSERT returns from
    // the test and would leave it registered for later ones.
    bool bound = run_until(DHCP_BOUND);
    event_unlisten(&taken);
    ASSERT_TRUE(bound);
    EXPECT_EQ(g_replies_taken, 2); // the offer and the acknowledgement
    EXPECT_EQ(g_offered_smtp, ip4("192.0.2.25"));
    EXPECT_STREQ(g_params.nf_smtp_srv, "") << "the mail sender's setting is its own";
}

// The daemon's stop in the middle of a wait: the client ends at once, without waiting out the
// time, sending again or giving up the address for a link-local one.
TEST_F(DhcpClientTest, StopDuringAWaitEndsTheClientAsItIs) {
    struct Case {
        const char* name;
        int32_t first_state;
        bool server;
        int stop_at_wait;
        size_t sent;                    // messages sent before the stop
        std::vector<std::string> calls; // address changes before the stop
    };
    const std::vector<std::string> leased = {"addr 192.0.2.50 store 0 by 3", "mask 255.255.255.0",
                                             "gate 192.0.2.1"};
    // How the waits count with a server: 1 receives the offer, 2 the ACK, 3 is the link wait while
    // bound, 4 the receive after the renewal. So a stop in wait 3 comes after two messages and a
    // stop in wait 4 after three.
    const Case cases[] = {
        {"selecting", DHCP_DISCOVER, false, 1, 1, {}},
        {"rebooting on a lease", DHCP_INIT_REBOOT, false, 1, 1, {}},
        {"bound", DHCP_DISCOVER, true, 3, 2, leased},
        {"renewing", DHCP_DISCOVER, true, 4, 3, leased},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Assigned in place, so g_script stays valid while the wait counter, the queue and the
        // logs start afresh for each case.
        script = Script{};
        script.policy = k.server ? serve : Policy{};
        script.stop_at_wait = k.stop_at_wait;
        g_params.ip_set_by = IP_BY_DHCP; // a lost lease would fall back to link-local
        // Undoes the address a previous case may have leased.
        uint32_t configured = ip4("192.0.2.200");
        memcpy(g_params.ip_addr, &configured, 4);
        dhcp_client_init(client, MAC, &FAKE_OPS);
        client.state = k.first_state;
        for (int i = 0; i < 10 && script.waits < k.stop_at_wait; ++i)
            dhcp_step(client);
        // Shows that the stop really arrived and the loop didn't just run out of steps.
        ASSERT_TRUE(client.stopping);
        Ticks stopped_at = now;
        ASSERT_TRUE(run_until(DHCP_STOPPED, 3));
        // A further step in DHCP_STOPPED must change nothing: neither the state, the clock nor the
        // logs.
        dhcp_step(client);
        EXPECT_EQ(client.state, DHCP_STOPPED);
        EXPECT_EQ(now, stopped_at);
        EXPECT_EQ(script.sent.size(), k.sent);
        EXPECT_EQ(script.calls, k.calls);
        // A BOOTP round after the stop must fail as well, without sending or falling back to
        // link-local.
        EXPECT_EQ(bootp_round(client), 0);
        EXPECT_EQ(script.sent.size(), k.sent);
        EXPECT_EQ(script.calls, k.calls);
    }
}

} // namespace
