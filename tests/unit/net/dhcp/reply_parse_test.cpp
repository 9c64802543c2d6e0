// The reply checks: frames and messages that are used, and malformed ones that are refused.
#include <gtest/gtest.h>

#include "dhcp_packets.h"
#include "net/dhcp/dhcp.h"

namespace {

const uint8_t MAC[6] = {0x00, 0x20, 0x4A, 0x01, 0x02, 0x03};
// Stored by the builder and read back by the parser without swapping, so the tests compare it
// directly.
constexpr uint32_t XID = 0x11223344;

// The well-formed message that other tests cut short or wrap in frames. Cases that cut it at a
// fixed offset depend on the order of the first options.
Bytes good_ack() {
    return ReplyBuilder(XID, MAC, ip4("192.0.2.50"))
        .type(5)
        .addr(1, "255.255.255.0")
        .addr(3, "192.0.2.1")
        .opt(6, {192, 0, 2, 53, 192, 0, 2, 54})
        .addr(54, "192.0.2.1")
        .u32(51, 600)
        .text(15, "lab.example")
        .text(12, "printer-7")
        .addr(42, "192.0.2.123")
        .end();
}

TEST(DhcpReplyParse, GoodAckCarriesEveryValue) {
    DhcpReply r;
    Bytes m = good_ack();
    ASSERT_TRUE(dhcp_reply_parse(m.data(), m.size(), &r));
    EXPECT_TRUE(r.has_cookie);
    EXPECT_EQ(r.op, 2);
    EXPECT_EQ(r.xid, XID);
    EXPECT_EQ(r.message_type, DHCPACK);
    EXPECT_EQ(r.yiaddr, ip4("192.0.2.50"));
    EXPECT_EQ(r.netmask, ip4("255.255.255.0"));
    EXPECT_EQ(r.router, ip4("192.0.2.1"));
    // One option 6 of eight bytes fills both entries.
    EXPECT_EQ(r.dns[0], ip4("192.0.2.53"));
    EXPECT_EQ(r.dns[1], ip4("192.0.2.54"));
    EXPECT_EQ(r.server_id, ip4("192.0.2.1"));
    // The lease is a host-order number, unlike the addresses around it, which stay in network
    // order.
    EXPECT_EQ(r.lease, 600u);
    EXPECT_STREQ(r.domain, "lab.example");
    EXPECT_STREQ(r.host_name, "printer-7");
    EXPECT_EQ(r.ntp_server, ip4("192.0.2.123"));
}

TEST(DhcpReplyParse, Table) {
    struct Case {
        const char* what;
        Bytes message;
        bool accepted;
        int type;
    };
    Bytes ack = good_ack();
    Bytes no_end = ReplyBuilder(XID, MAC, 0).type(2).m; // the data ends without option 255
    // Option 6 claims 200 bytes but four follow. The whole message is refused, although its type
    // was already readable.
    Bytes overrun = ReplyBuilder(XID, MAC, 0).type(2).raw({6, 200, 1, 2, 3, 4}).m;
    Bytes no_length = ReplyBuilder(XID, MAC, 0).type(2).raw({12}).m;
    // A pad is a single zero byte with no length. Reading one as a normal option would misplace
    // everything after it.
    Bytes pads = ReplyBuilder(XID, MAC, 0).raw({0, 0, 0}).type(6).end();
    // The bytes after 255 would be an overrunning option if they were read, so acceptance shows
    // that parsing stops there.
    Bytes after_end = ReplyBuilder(XID, MAC, 0).type(5).raw({255, 6, 200}).m;
    Bytes bootp = ReplyBuilder(XID, MAC, ip4("192.0.2.9")).end();
    Bytes no_cookie = ReplyBuilder(XID, MAC, ip4("192.0.2.9"), false).m;
    // Where the cuts fall: 235 is one byte short of the 236-byte fixed part. At 250, the type
    // takes bytes 240 to 242 and the mask 243 to 248, so the data ends right after the router
    // option's code at 249, before its length.
    const Case cases[] = {
        {"complete ACK", ack, true, DHCPACK},
        {"shorter than the fixed part", Bytes(ack.begin(), ack.begin() + 235), false, 0},
        {"empty", Bytes(), false, 0},
        {"options without option 255", no_end, true, DHCPOFFER},
        {"option length past the end", overrun, false, 0},
        {"option code without its length byte", no_length, false, 0},
        {"pads before the type", pads, true, DHCPNAK},
        {"bytes after option 255 are not read", after_end, true, DHCPACK},
        {"BOOTP reply (cookie, no type)", bootp, true, DHCP_NONE},
        {"no cookie: no options", no_cookie, true, DHCP_NONE},
        {"options cut short", Bytes(ack.begin(), ack.begin() + 250), false, 0},
    };
    for (const Case& c : cases) {
        DhcpReply r;
        bool ok = dhcp_reply_parse(c.message.data(), c.message.size(), &r);
        EXPECT_EQ(ok, c.accepted) << c.what;
        // The type is compared for accepted messages alone; a refused one promises nothing about
        // the result's fields.
        if (ok) {
            EXPECT_EQ(r.message_type, c.type) << c.what;
        }
    }
}

TEST(DhcpReplyParse, HostNameCutTo63AndZeroBytes) {
    DhcpReply r;
    // 80 characters are shortened to 63 and the message is still accepted: an overlong name is no
    // parse error.
    Bytes m = ReplyBuilder(XID, MAC, 0).text(12, std::string(80, 'a')).end();
    ASSERT_TRUE(dhcp_reply_parse(m.data(), m.size(), &r));
    EXPECT_EQ(std::string(r.host_name), std::string(63, 'a'));
    m = ReplyBuilder(XID, MAC, 0).opt(12, {'p', 'r', 0}).opt(15, {'a', 0, 'b'}).end();
    ASSERT_TRUE(dhcp_reply_parse(m.data(), m.size(), &r));
    EXPECT_STREQ(r.host_name, "pr"); // a terminating zero byte is dropped
    EXPECT_STREQ(r.domain, "");      // an embedded one empties the name
}

TEST(DhcpFramePayload, Table) {
    Bytes ack = good_ack();
    struct Case {
        const char* what;
        Bytes frame;
        bool accepted;
    };
    Bytes options_header = udp_frame(ack, 68, 17, 6);
    Bytes bad_ihl = udp_frame(ack);
    // The low half of the byte is the header length in words: 4 words are 16 bytes, below the
    // minimum of 20.
    bad_ihl[0] = 0x44; // header length 16
    Bytes huge_ihl = udp_frame(Bytes(10, 0));
    // 20 + 8 + 10 bytes make the 38-byte frame, while 15 words claim 60.
    huge_ihl[0] = 0x4F; // 60 bytes of header in a 38-byte frame
    Bytes fragment = udp_frame(ack);
    fragment[6] = 0x20; // more fragments
    Bytes long_total = udp_frame(ack);
    // Byte 2 is the high byte of the total length, so the claimed length is at least 65280.
    long_total[2] = 0xFF; // total length past the frame
    Bytes long_udp = udp_frame(ack);
    // The UDP header starts at 20 and its length field at 24. The IP total length stays correct,
    // so the UDP check alone can refuse this frame.
    long_udp[24] = 0xFF; // UDP length past the IP packet
    Bytes v6 = udp_frame(ack);
    Bytes whole = udp_frame(ack);
    Bytes header_only(whole.begin(), whole.begin() + 20);
    // Changes the version to 6 and keeps the header length of 5 words, so the version is the
    // single fault.
    v6[0] = 0x65;
    const Case cases[] = {
        {"ACK to port 68", udp_frame(ack), true},
        {"IP options", options_header, true},
        {"to port 67", udp_frame(ack, 67), false},
        {"TCP", udp_frame(ack, 68, 6), false},
        {"header length below 20", bad_ihl, false},
        {"header length past the frame", huge_ihl, false},
        {"a fragment", fragment, false},
        {"total length past the frame", long_total, false},
        {"UDP length past the packet", long_udp, false},
        {"not IPv4", v6, false},
        {"payload below the BOOTP size", udp_frame(Bytes(235, 0)), false},
        {"header only", header_only, false},
    };
    for (const Case& c : cases) {
        const uint8_t* payload = nullptr;
        size_t length = 0;
        EXPECT_EQ(dhcp_frame_payload(c.frame.data(), c.frame.size(), &payload, &length), c.accepted)
            << c.what;
        if (c.accepted) {
            // The length covers the BOOTP message without IP and UDP headers, and the case with IP
            // options shows that the start follows the real header length.
            EXPECT_EQ(length, ack.size()) << c.what;
            EXPECT_EQ(memcmp(payload, ack.data(), ack.size()), 0) << c.what;
        }
    }
}

TEST(DhcpLeaseTimes, Table) {
    struct Case {
        const char* what;
        bool has_lease, has_t1, has_t2;
        uint32_t lease, t1, t2;
        LeaseTimes want;
    };
    // Missing timers become 1/2 and 7/8 of the lease, rounded down. Then T2 is held to the lease
    // and T1 to T2: a lease of 100 with T1 500 and no T2 gives T2 87 and T1 87. An infinite lease
    // gives zeros even when the server sent timers. Long leases come out as 0x2000000, with
    // computed timers taken from that value.
    const Case cases[] = {
        {"lease only", true, false, false, 600, 0, 0, {600, 300, 525}},
        {"no lease", false, false, false, 0, 0, 0, {0, 0, 0}},
        {"infinite", true, true, true, 0xFFFFFFFF, 100, 200, {0, 0, 0}},
        {"server times", true, true, true, 1000, 400, 800, {1000, 400, 800}},
        {"T2 beyond the lease", true, true, true, 100, 50, 5000, {100, 50, 100}},
        {"T1 beyond T2", true, true, true, 100, 90, 60, {100, 60, 60}},
        {"T1 beyond the lease", true, true, false, 100, 500, 0, {100, 87, 87}},
        {"capped lease", true, false, false, 0xF0000000, 0, 0, {0x2000000, 0x1000000, 0x1C00000}},
        {"capped timers",
         true,
         true,
         true,
         0x1F000000,
         0x7000000,
         0x7000000,
         {0x2000000, 0x1000000, 0x1000000}},
    };
    for (const Case& c : cases) {
        DhcpReply r;
        r.has_lease = c.has_lease;
        r.has_t1 = c.has_t1;
        r.has_t2 = c.has_t2;
        r.lease = c.lease;
        r.t1 = c.t1;
        r.t2 = c.t2;
        LeaseTimes t = dhcp_lease_times(r);
        EXPECT_EQ(t.lease, c.want.lease) << c.what;
        EXPECT_EQ(t.t1, c.want.t1) << c.what;
        EXPECT_EQ(t.t2, c.want.t2) << c.what;
        // The order T1, T2, end of lease must hold whatever the server sent, because the client
        // renews, rebinds and gives up in that order. The all-zero results satisfy it too.
        EXPECT_LE(t.t1, t.t2) << c.what;
        EXPECT_LE(t.t2, t.lease) << c.what;
    }
}

TEST(DhcpNames, OnlyPlainNames) {
    struct Case {
        const char* name;
        bool ok;
    };
    // Accepted names consist of letters, digits and hyphens in parts joined by dots. A leading
    // digit is fine; an empty part, a hyphen at either end and a trailing dot are not. The newline
    // case is the kind of name that would add a line to resolv.conf.
    const Case cases[] = {
        {"printer-7", true},     {"lab.example", true},
        {"3com", true},          {"", false},
        {"-lead", false},        {"trail-", false},
        {"a..b", false},         {"x\nnameserver 6.6.6.6", false},
        {"has space", false},    {"semi;colon", false},
        {"lab.example.", false}, {"under_score", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dhcp_name_acceptable(c.name), c.ok) << c.name;
}

} // namespace
