// The agent's message path: version and community checks, the port suffix, access with and
// without a device password, what a client in its pause after a wrong one is answered, error
// responses, tooBig, and malformed messages.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "io/login_failure.h"
#include "snmp/mib_handlers.h"
#include "snmp_fixture.h"

namespace {

const char* const SYS_DESCR = "1.3.6.1.2.1.1.1.0";
const char* const SYS_CONTACT = "1.3.6.1.2.1.1.4.0";

TEST_F(SnmpTest, GetRequestIsAnsweredWithTheRequestIdAndCounted) {
    Response r = exchange(request(SNMP_PDU_GET, "vostek", {{SYS_DESCR, {}}}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.request_id, 4711);
    EXPECT_EQ(r.error_status, 0u);
    ASSERT_EQ(r.varbinds.size(), 1u);
    EXPECT_EQ(r.varbinds[0].first, oid_bytes(SYS_DESCR));
    EXPECT_EQ(r.varbinds[0].second.type, SNMP_T_OCTETS);
    EXPECT_EQ(g_snmp_counters[SNMP_IN_PKTS], 1u);
    EXPECT_EQ(g_snmp_counters[SNMP_IN_GET_REQUESTS], 1u);
    EXPECT_EQ(g_snmp_counters[SNMP_IN_TOTAL_REQ_VARS], 1u);
}

// A request of the community tables: with the device's password and access control, is it
// answered, and on which port (a community's port suffix).
struct CommunityCase {
    const char* passwd;
    bool access_control;
    const char* community;
    uint8_t pdu;
    bool answered;
    int port = 0;
};

// Handles a get or set (of "x") of sysContact with the community, from `from` (none: no
// address); the message holds the answer's length and port afterwards.
const SnmpMessage& contact_request(uint8_t pdu, const char* community, Socket* from) {
    static SnmpMessage m;
    Bytes value = pdu == SNMP_PDU_SET ? octets("x") : Bytes{};
    Bytes datagram = request(pdu, community, {{SYS_CONTACT, value}});
    m.data = datagram.data();
    m.length = datagram.size();
    m.socket = from;
    m.transport = SNMP_TRANSPORT_UDP;
    snmp_handle_message(&m);
    m.data = nullptr; // the datagram ends here
    return m;
}

TEST_F(SnmpTest, CommunitiesAndPortSuffixes) {
    const CommunityCase cases[] = {
        {"", false, "vostek", SNMP_PDU_GET, true, 0},
        {"", false, "quadrant", SNMP_PDU_GET, true, 0},
        {"", false, "quadrant.3", SNMP_PDU_GET, true, 2},
        {"", false, "vostek_8", SNMP_PDU_GET, true, 7},
        {"", false, "vostek._1", SNMP_PDU_GET, true, 0},
        {"", false, "vostek9", SNMP_PDU_GET, false, 0},
        {"", false, "vostek.", SNMP_PDU_GET, false, 0},
        {"", false, "vostek_12", SNMP_PDU_GET, false, 0},
        {"", false, "public", SNMP_PDU_GET, false, 0},
        {"", false, "tovik", SNMP_PDU_GET, false, 0}, // epson_monitor off
        {"", false, "vostek", SNMP_PDU_SET, true, 0}, // no password: every community sets
        {"secret", false, "secret._3", SNMP_PDU_SET, true, 2},
        {"secret", false, "secret_9", SNMP_PDU_SET, false, 0},
        {"secret", false, "secret._9", SNMP_PDU_GET, false, 0},
        {"secret", false, "quadrant", SNMP_PDU_GET, true, 0},
        {"secret", false, "quadrant", SNMP_PDU_SET, false, 0},
        {"secret", true, "quadrant", SNMP_PDU_GET, false, 0},
        {"secret", true, "secret", SNMP_PDU_GET, true, 0},
        {"vost", false, "vostek", SNMP_PDU_GET, false, 0}, // password prefix judges alone
    };
    // A refused community makes an authenticationFailure trap, which is no answer.
    params_set("nf_trap_aut1", "on");
    for (const CommunityCase& c : cases) {
        g_params.epson_monitor = 0;
        params_set("passwd", c.passwd);
        params_set("access_control", c.access_control ? "on" : "off");
        uint32_t bad = g_snmp_counters[SNMP_IN_BAD_COMMUNITY_NAMES];
        const SnmpMessage& m = contact_request(c.pdu, c.community, nullptr);
        EXPECT_EQ(m.encoded_length > 0, c.answered) << c.passwd << " / " << c.community;
        EXPECT_EQ(g_snmp_counters[SNMP_IN_BAD_COMMUNITY_NAMES] - bad, c.answered ? 0u : 1u)
            << c.community;
        if (c.answered) {
            EXPECT_EQ(m.port, c.port) << c.community;
        }
    }
}

Ticks frozen_clock() {
    return 100000;
}

// A client that counts as paused (it has no entry, and every entry of the full table is in its
// pause) is answered what tests no password, and nothing that could: it is dropped before its
// community is compared, so that no counter tells a right guess from a wrong one.
TEST_F(SnmpTest, AClientInAPauseIsAnsweredOnlyWhatTestsNoPassword) {
    const CommunityCase cases[] = {
        {"secret", false, "vostek", SNMP_PDU_GET, true},
        {"secret", false, "quadrant.3", SNMP_PDU_GET_NEXT, true},
        {"secret", false, "secret", SNMP_PDU_GET, false},
        {"secret", false, "wrong", SNMP_PDU_GET, false},
        {"secret", false, "vostek", SNMP_PDU_SET, false}, // a set needs the password
        {"secret", true, "vostek", SNMP_PDU_GET, false},  // so does all under access control
        {"vost", false, "vostek", SNMP_PDU_GET, false},   // the password judges it alone
        {"", false, "vostek", SNMP_PDU_SET, true},        // no password: nothing to guess
    };
    clock_set_source(frozen_clock); // the pauses last however slow the runner is
    Socket from;
    sock_set_peer_ipv4(&from, inet_addr("192.0.2.77"), htons(40000));
    for (const CommunityCase& c : cases) {
        params_set("passwd", c.passwd);
        params_set("access_control", c.access_control ? "on" : "off");
        login_failure_reset();
        testing::internal::CaptureStderr(); // the failures' lines
        for (int n = 0; n < LOGIN_FAILURE_CLIENTS; ++n) {
            Socket guesser;
            sock_set_peer_ipv4(&guesser, htonl(0x0A000000u + static_cast<uint32_t>(n)), 0);
            login_failure_note(guesser.peer, clock_ticks());
        }
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(login_failure_paused(from.peer, clock_ticks()));
        uint32_t bad = g_snmp_counters[SNMP_IN_BAD_COMMUNITY_NAMES];
        const SnmpMessage& m = contact_request(c.pdu, c.community, &from);
        EXPECT_EQ(m.encoded_length > 0, c.answered) << c.passwd << " / " << c.community;
        EXPECT_EQ(g_snmp_counters[SNMP_IN_BAD_COMMUNITY_NAMES], bad) << c.community;
    }
    login_failure_reset();
    clock_set_source(nullptr);
}

TEST_F(SnmpTest, MalformedMessagesAreCountedAndNotAnswered) {
    Bytes good = request(SNMP_PDU_GET, "vostek", {{SYS_DESCR, {}}});
    struct Case {
        const char* what;
        Bytes datagram;
        SnmpCounter counter;
    };
    Bytes truncated(good.begin(), good.end() - 3);
    Bytes long_length = good;
    long_length[1] += 1;
    const Case cases[] = {
        {"not a sequence", Bytes{0x04, 0x00}, SNMP_IN_BAD_VERSIONS},
        {"v2c", request(SNMP_PDU_GET, "vostek", {{SYS_DESCR, {}}}, 1), SNMP_IN_ASN_PARSE_ERRS},
        {"17-byte community", request(SNMP_PDU_GET, "vostek_1234567890", {{SYS_DESCR, {}}}),
         SNMP_IN_ASN_PARSE_ERRS},
        {"truncated", truncated, SNMP_IN_ASN_PARSE_ERRS},
        {"length past the end", long_length, SNMP_IN_ASN_PARSE_ERRS},
        {"trap pdu", request(SNMP_PDU_TRAP, "vostek", {{SYS_DESCR, {}}}), SNMP_IN_ASN_PARSE_ERRS},
        {"indefinite length", Bytes{0x30, 0x80, 0x02, 0x01, 0x00, 0x00, 0x00},
         SNMP_IN_ASN_PARSE_ERRS},
    };
    for (const Case& c : cases) {
        uint32_t before = g_snmp_counters[c.counter];
        Response r = exchange(c.datagram);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(g_snmp_counters[c.counter] - before, 1u) << c.what;
    }
    EXPECT_EQ(g_snmp_counters[SNMP_IN_BAD_COMMUNITY_NAMES], 0u);
}

TEST_F(SnmpTest, MalformedSetChangesNothing) {
    params_set("sys_contact", "before");
    Bytes datagram = request(SNMP_PDU_SET, "vostek",
                             {{SYS_CONTACT, octets("after")}, {"1.3.6.1.2.1.1.5.0", octets("n")}});
    datagram.resize(datagram.size() - 1); // the second varbind is cut short
    datagram[1] -= 1;
    Response r = exchange(datagram);
    EXPECT_FALSE(r.ok);
    EXPECT_STREQ(g_params.sys_contact, "before");
}

TEST_F(SnmpTest, ErrorResponseCarriesTheVarbindsUpToTheFailingOne) {
    Response r = exchange(request(
        SNMP_PDU_GET, "vostek", {{SYS_DESCR, {}}, {"1.3.6.1.2.1.1.99.0", {}}, {SYS_CONTACT, {}}}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.error_status, static_cast<uint32_t>(SNMP_NO_SUCH_NAME));
    EXPECT_EQ(r.error_index, 2u);
    ASSERT_EQ(r.varbinds.size(), 2u);
    EXPECT_EQ(r.varbinds[1].first, oid_bytes("1.3.6.1.2.1.1.99.0"));
    EXPECT_EQ(r.varbinds[1].second.type, SNMP_T_NULL);
    EXPECT_EQ(g_snmp_counters[SNMP_OUT_NO_SUCH_NAMES], 1u);

    // A set: the first varbind stays applied when the second is read-only.
    r = exchange(request(SNMP_PDU_SET, "vostek",
                         {{SYS_CONTACT, octets("first")}, {SYS_DESCR, octets("x")}}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.error_status, static_cast<uint32_t>(SNMP_READ_ONLY));
    EXPECT_EQ(r.error_index, 2u);
    EXPECT_STREQ(g_params.sys_contact, "first");
}

TEST_F(SnmpTest, ResponseThatWouldNotFitIsTooBig) {
    params_set("sys_contact", std::string(60, 'c').c_str());
    params_set("sys_location", std::string(60, 'l').c_str());
    std::vector<Varbind> many;
    for (int i = 0; i < 30; ++i)
        many.push_back({i % 2 ? "1.3.6.1.2.1.1.4.0" : "1.3.6.1.2.1.1.6.0", {}});
    Response r = exchange(request(SNMP_PDU_GET, "vostek", many));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.error_status, static_cast<uint32_t>(SNMP_TOO_BIG));
    ASSERT_GT(r.error_index, 1u);
    EXPECT_EQ(r.varbinds.size(), r.error_index - 1);
    EXPECT_EQ(g_snmp_counters[SNMP_OUT_TOO_BIGS], 1u);
}

// A GetRequest of sysDescr.0 with the given encoded version and request-id.
Bytes get_with(const Bytes& version, const Bytes& request_id) {
    Bytes varbind = tlv(0x30, cat({tlv(SNMP_T_OID, oid_bytes(SYS_DESCR)), Bytes{0x05, 0x00}}));
    Bytes body = cat({request_id, integer(0), integer(0), tlv(0x30, varbind)});
    return tlv(0x30, cat({version, octets("vostek"), tlv(SNMP_PDU_GET, body)}));
}

TEST_F(SnmpTest, ARequestIdOrVersionThatIsNotOneToFourBytesIsDropped) {
    struct Case {
        const char* what;
        Bytes version;
        Bytes request_id;
    };
    // Each would be read as another number than the one sent: 7, 0x80000000, 0 and 0.
    const Case cases[] = {
        {"5-byte request-id", integer(0), {0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x07}},
        {"2^31 as request-id", integer(0), {0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}},
        {"empty request-id", integer(0), {0x02, 0x00}},
        {"5-byte version", {0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, integer(4711)},
    };
    for (const Case& c : cases) {
        uint32_t before = g_snmp_counters[SNMP_IN_ASN_PARSE_ERRS];
        EXPECT_FALSE(exchange(get_with(c.version, c.request_id)).ok) << c.what;
        EXPECT_EQ(g_snmp_counters[SNMP_IN_ASN_PARSE_ERRS] - before, 1u) << c.what;
    }
    // Four bytes come back as they were.
    Response r = exchange(get_with(integer(0), {0x02, 0x04, 0x80, 0x00, 0x00, 0x07}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(static_cast<uint32_t>(r.request_id), 0x80000007u);
    EXPECT_EQ(r.error_status, 0u);
}

TEST_F(SnmpTest, ARequestLongerThanTheReceiveBufferIsAnsweredTooBig) {
    constexpr size_t RECEIVED = 2048;
    params_set("sys_contact", "before");
    params_set("nf_trap_aut1", "on");
    struct Case {
        const char* what;
        Bytes whole;
        bool answered;
    };
    const Case cases[] = {
        {"get", request(SNMP_PDU_GET, "vostek", std::vector<Varbind>(500, {SYS_DESCR, {}})), true},
        {"set",
         request(SNMP_PDU_SET, "vostek", std::vector<Varbind>(500, {SYS_CONTACT, octets("after")})),
         true},
        {"wrong community",
         request(SNMP_PDU_GET, "public", std::vector<Varbind>(500, {SYS_DESCR, {}})), false},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.whole.size(), RECEIVED) << c.what;
        Bytes start(c.whole.begin(), c.whole.begin() + RECEIVED);
        uint32_t too_bigs = g_snmp_counters[SNMP_OUT_TOO_BIGS];
        Response r = exchange(start, c.whole.size() - RECEIVED);
        ASSERT_EQ(r.ok, c.answered) << c.what;
        if (!c.answered) continue;
        EXPECT_EQ(r.request_id, 4711) << c.what;
        EXPECT_EQ(r.error_status, static_cast<uint32_t>(SNMP_TOO_BIG)) << c.what;
        EXPECT_EQ(r.error_index, 0u) << c.what;
        EXPECT_TRUE(r.varbinds.empty()) << c.what;
        EXPECT_EQ(g_snmp_counters[SNMP_OUT_TOO_BIGS] - too_bigs, 1u) << c.what;
    }
    EXPECT_STREQ(g_params.sys_contact, "before");
    EXPECT_EQ(g_snmp_counters[SNMP_IN_BAD_COMMUNITY_NAMES], 1u);
    // The message's length must still be that of the whole datagram.
    Bytes whole = cases[0].whole;
    Bytes start(whole.begin(), whole.begin() + RECEIVED);
    EXPECT_FALSE(exchange(start, whole.size() - RECEIVED - 1).ok);
}

TEST_F(SnmpTest, GetNextOfTheLastVariableEndsWithNoSuchName) {
    Response r = exchange(request(SNMP_PDU_GET_NEXT, "vostek", {{"1.3.6.1.4.1.9683.44", {}}}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.error_status, static_cast<uint32_t>(SNMP_NO_SUCH_NAME));
    EXPECT_EQ(r.error_index, 1u);
}

TEST_F(SnmpTest, ActionVariableAsksForARestartAfterTheAnswer) {
    Response r =
        exchange(request(SNMP_PDU_SET, "vostek", {{"1.3.6.1.4.1.9157.2.8.1.0", integer(10)}}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.error_status, 0u);
    EXPECT_EQ(g_snmp_after_action, 2);
    exchange(request(SNMP_PDU_GET, "vostek", {{SYS_DESCR, {}}}));
    EXPECT_EQ(g_snmp_after_action, 4);
}

} // namespace
