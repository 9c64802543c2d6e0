// Bare SNMP PDUs on a printer channel: the request bytes, request ids, late replies and the
// checks on every reply the printer sends.
#include <gtest/gtest.h>

#include <string>

#include "fake_mib_session.h"

namespace {

// 1.3.6.1.2.1.1.5.0 and the next name 1.3.6.1.2.1.1.6.0, as stored.
const Bytes kOid = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00};
const Bytes kNextOid = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x06, 0x00};

// Encodes a BER TLV with the shortest length form: one byte below 128, 0x81 and one byte below
// 256, else 0x82 and two bytes, high byte first. The long form matters to the 127-byte name below:
// its name TLV is 129 bytes, so with the 5-byte text the varbind holds 134 and starts 0x30 0x81
// 0x86.
Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out = {tag};
    size_t n = content.size();
    if (n < 128) {
        out.push_back(uint8_t(n));
    } else if (n < 256) {
        out.insert(out.end(), {0x81, uint8_t(n)});
    } else {
        out.insert(out.end(), {0x82, uint8_t(n >> 8), uint8_t(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// One content byte, and BER integers are signed, so n reads as itself only below 128.
Bytes integer(uint8_t n) {
    return {0x02, 0x01, n};
}

// A GetResponse with one varbind {name, value TLV}.
Bytes response(uint8_t id, uint8_t status, const Bytes& name, const Bytes& value) {
    // With kOid and kText the varbind holds 10 + 5 = 15 bytes, the list 17 and the PDU 9 + 19 =
    // 28. That puts the request id at byte 4, the list tag and length at 11 and 12, the name's at
    // 15 and 16 and the value's at 25 and 26. The malformed cases patch these offsets, so a change
    // of layout here moves them.
    Bytes varbind = tlv(0x30, concat({tlv(0x06, name), value}));
    return tlv(0xA2, concat({integer(id), integer(status), integer(0), tlv(0x30, varbind)}));
}

const Bytes kText = tlv(0x04, {'L', 'J', '4'});

class PrinterPduTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = scripted_new(0);
        oid_ = make_oid(kOid);
    }
    void TearDown() override { delete port_; }

    // Answers each request with the replies that reply_for builds from its request id.
    void answer_with(std::function<std::vector<Bytes>(uint8_t id)> reply_for) {
        // The replies are built during the write because the id is not known before it: byte 4
        // follows the PDU tag, its one-byte length and 0x02 0x01. reply_for is captured by value
        // as the handler outlives this call. A failed ASSERT leaves only the handler, with no
        // reply queued.
        port_->on_write = [reply_for](ScriptedSession* s, const Bytes& request) {
            ASSERT_GE(request.size(), 5u);
            for (Bytes& r : reply_for(request[4]))
                s->replies.push_back(r);
        };
    }
    int request(int pdu_type) {
        // oid_ and value_ are both input and output, so a second request in a test starts from
        // what the first one left there.
        return snmp_pdu_request(port_, SCRIPTED_HANDLE, pdu_type, &oid_, &value_);
    }
    std::string text() const {
        return std::string(reinterpret_cast<const char*>(value_.bytes), size_t(value_.length));
    }

    ScriptedSession* port_ = nullptr;
    SnmpOid oid_;
    SnmpValue value_;
};

TEST_F(PrinterPduTest, GetSendsABarePduAndDecodesTheValue) {
    answer_with([](uint8_t id) { return std::vector<Bytes>{response(id, 0, kOid, kText)}; });
    EXPECT_EQ(request(SNMP_PDU_GET), 0);
    ASSERT_EQ(port_->written.size(), 1u);
    const Bytes& sent = port_->written[0];
    ASSERT_GE(sent.size(), 5u);
    uint8_t id = sent[4];
    EXPECT_LT(id, 128);
    // The lengths add up from the inside: name 10 + null 2 = 0x0C, the varbind with its header
    // 0x0E, then three integers of 3 bytes and a list of 16 = 0x19.
    Bytes expected = {0xA0, 0x19, 0x02, 0x01, id,   0x02, 0x01, 0x00, 0x02,
                      0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2B,
                      0x06, 0x01, 0x02, 0x01, 0x01, 0x05, 0x00, 0x05, 0x00};
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(port_->write_timeouts, std::vector<Ticks>{100});
    // The head, then the rest: a printer that stops half-way does not hold the caller.
    EXPECT_EQ(port_->read_timeouts, (std::vector<Ticks>{100, 100}));
    EXPECT_EQ(value_.type, SNMP_T_OCTETS);
    EXPECT_EQ(text(), "LJ4");
    EXPECT_EQ(oid_bytes(oid_), kOid);
}

TEST_F(PrinterPduTest, SetSendsTheValueAndGetNextTheNull) {
    answer_with([](uint8_t id) { return std::vector<Bytes>{response(id, 0, kOid, integer(1))}; });
    // 300 is 0x012C, so it goes out as two content bytes although length says 4. The varbind is
    // then 10 + 4 = 0x0E and the PDU 9 + 18 = 0x1B.
    value_.type = SNMP_T_INTEGER;
    value_.length = 4;
    value_.integer = 300;
    EXPECT_EQ(request(SNMP_PDU_SET), 0);
    uint8_t id = port_->written[0][4];
    Bytes set = {0xA3, 0x1B, 0x02, 0x01, id,   0x02, 0x01, 0x00, 0x02, 0x01,
                 0x00, 0x30, 0x10, 0x30, 0x0E, 0x06, 0x08, 0x2B, 0x06, 0x01,
                 0x02, 0x01, 0x01, 0x05, 0x00, 0x02, 0x02, 0x01, 0x2C};
    EXPECT_EQ(port_->written[0], set);
    EXPECT_EQ(value_.integer, 1u);
    EXPECT_EQ(request(SNMP_PDU_GET_NEXT), 0);
    ASSERT_EQ(port_->written.size(), 2u);
    const Bytes& next = port_->written[1];
    EXPECT_EQ(next[0], 0xA1);
    // value_ still holds the integer 1 from the set's reply, yet the request ends in a null: a
    // get-next does not send the caller's value.
    EXPECT_EQ(Bytes(next.end() - 2, next.end()), (Bytes{0x05, 0x00}));
}

TEST_F(PrinterPduTest, RequestIdsCountUpModulo128) {
    answer_with([](uint8_t id) { return std::vector<Bytes>{response(id, 0, kOid, kText)}; });
    // 130 requests in a row step from 127 to 0 at least once, whatever id the counter starts at.
    for (int k = 0; k < 130; ++k)
        ASSERT_EQ(request(SNMP_PDU_GET), 0) << k;
    for (size_t k = 1; k < port_->written.size(); ++k) {
        // Neighbours are compared rather than fixed ids, so the test does not depend on requests
        // made before it.
        uint8_t before = port_->written[k - 1][4];
        uint8_t now = port_->written[k][4];
        ASSERT_LT(now, 128);
        EXPECT_EQ(now, (before + 1) % 128) << k;
    }
}

TEST_F(PrinterPduTest, GetNextReplacesTheOid) {
    answer_with(
        [](uint8_t id) { return std::vector<Bytes>{response(id, 0, kNextOid, integer(7))}; });
    EXPECT_EQ(request(SNMP_PDU_GET_NEXT), 0);
    EXPECT_EQ(oid_bytes(oid_), kNextOid);
    EXPECT_EQ(value_.type, SNMP_T_INTEGER);
    EXPECT_EQ(value_.integer, 7u);
    EXPECT_EQ(request(SNMP_PDU_GET), 0); // a get keeps the name it asked for
    EXPECT_EQ(oid_bytes(oid_), kNextOid);
}

TEST_F(PrinterPduTest, LateRepliesAreSkipped) {
    // A late answer in a read of its own, and one that arrives together with ours.
    answer_with([](uint8_t id) {
        // Two reads hold three replies. The second read's late reply must be taken off by its own
        // length, or the answer behind it would be lost. The late ones carry integers, so the text
        // checked below can only come from the reply with our id.
        return std::vector<Bytes>{
            response(uint8_t(id - 1), 0, kOid, integer(1)),
            concat({response(uint8_t(id - 3), 0, kOid, integer(2)), response(id, 0, kOid, kText)})};
    });
    EXPECT_EQ(request(SNMP_PDU_GET), 0);
    EXPECT_EQ(text(), "LJ4");
    EXPECT_TRUE(port_->replies.empty());
}

TEST_F(PrinterPduTest, LateReplyBeforeTheCounterWrapped) {
    // Ids 127 and 0: the answer to 127 is older than a request with id 0.
    answer_with([](uint8_t id) {
        return std::vector<Bytes>{response(uint8_t((id + 127) % 128), 0, kOid, integer(1)),
                                  response(id, 0, kOid, kText)};
    });
    // 128 requests use each id once, so the wrapped pair of 127 and 0 comes up wherever the
    // counter starts.
    for (int k = 0; k < 128; ++k) {
        ASSERT_EQ(request(SNMP_PDU_GET), 0) << k;
        ASSERT_EQ(text(), "LJ4") << k;
    }
}

TEST_F(PrinterPduTest, NumberOfSkippedRepliesIsBounded) {
    // The limit from both sides: after 16 late replies the right one is still found, after 17 the
    // request gives up and the value stays as it was.
    for (int late : {16, 17}) {
        answer_with([late](uint8_t id) {
            std::vector<Bytes> replies(size_t(late), response(uint8_t(id - 1), 0, kOid, kText));
            replies.push_back(response(id, 0, kOid, integer(9)));
            return replies;
        });
        // Replies left by a request that gave up would otherwise be counted in the next round.
        port_->replies.clear();
        value_ = SnmpValue();
        EXPECT_EQ(request(SNMP_PDU_GET), late == 16 ? 0 : SNMP_NO_SUCH_NAME) << late;
        EXPECT_EQ(value_.integer, late == 16 ? 9u : 0u) << late;
    }
}

TEST_F(PrinterPduTest, ErrorStatusOfTheReplyIsReturned) {
    answer_with([](uint8_t id) { return std::vector<Bytes>{response(id, 3, kNextOid, kText)}; });
    // The reply carries a well-formed name and value, but with a status other than 0 neither is
    // stored.
    EXPECT_EQ(request(SNMP_PDU_GET_NEXT), 3);
    EXPECT_EQ(oid_bytes(oid_), kOid);
    EXPECT_EQ(value_.type, SNMP_T_NULL);
}

TEST_F(PrinterPduTest, RefusedRequestGivesNoSuchName) {
    port_->take_writes = false; // the record stays ours and is released (leak check)
    EXPECT_EQ(request(SNMP_PDU_GET), SNMP_NO_SUCH_NAME);
    EXPECT_TRUE(port_->read_timeouts.empty());
}

TEST_F(PrinterPduTest, OidTooShortToEncodeGivesNoSuchName) {
    oid_ = make_oid({0x2B});
    EXPECT_EQ(request(SNMP_PDU_GET), SNMP_NO_SUCH_NAME);
    // The OID is encoded before anything is sent, so a bad one costs the printer no traffic.
    EXPECT_TRUE(port_->written.empty());
}

TEST_F(PrinterPduTest, MalformedRepliesGiveNoSuchName) {
    using Build = Bytes (*)(uint8_t id);
    // Each reply is built for the id in use, so it is refused for its defect and not as a late
    // one. The builders capture nothing, which lets them convert to the plain function pointer
    // Build.
    struct Case {
        const char* what;
        Build reply;
    } cases[] = {
        {"not a GetResponse",
         [](uint8_t id) {
             Bytes r = response(id, 0, kOid, kText);
             r[0] = 0xA0;
             return r;
         }},
        {"newer request id", [](uint8_t id) { return response(uint8_t(id + 1), 0, kOid, kText); }},
        {"fewer than 11 bytes",
         [](uint8_t) {
             return Bytes{0xA2, 0x03, 0x02, 0x01, 0x00};
         }},
        {"PDU longer than what arrives",
         [](uint8_t id) {
             Bytes r = response(id, 0, kOid, kText);
             // The length goes from 28 to 38 while 28 bytes follow, so the read runs out of data.
             r[1] += 10;
             return r;
         }},
        {"PDU longer than the buffer",
         [](uint8_t id) {
             // A two-byte length of 0x1000 = 4096 replaces the short one; begin() + 2 drops the
             // old tag and length.
             Bytes r = {0xA2, 0x82, 0x10, 0x00};
             Bytes rest = response(id, 0, kOid, kText);
             r.insert(r.end(), rest.begin() + 2, rest.end());
             return r;
         }},
        {"varbind list longer than the PDU",
         [](uint8_t id) {
             Bytes r = response(id, 0, kOid, kText);
             // The list claims 18 bytes where 17 are left in the PDU.
             r[12] += 1; // 0xA2 L, three integers (9 bytes), 0x30 L
             return r;
         }},
        {"name longer than the varbind",
         [](uint8_t id) {
             Bytes r = response(id, 0, kOid, kText);
             // 32 bytes claimed inside a varbind of 15.
             r[16] = 0x20; // 0x06 L
             return r;
         }},
        {"value longer than the varbind",
         [](uint8_t id) {
             Bytes r = response(id, 0, kOid, kText);
             // This is byte 26, the value's length: 9 claimed, 3 present.
             r[r.size() - 4] = 0x09; // 0x04 L 'L' 'J' '4'
             return r;
         }},
        {"list without SEQUENCE tag",
         [](uint8_t id) {
             Bytes r = response(id, 0, kOid, kText);
             r[11] = 0x31;
             return r;
         }},
        {"name without OBJECT IDENTIFIER tag",
         [](uint8_t id) {
             Bytes r = response(id, 0, kOid, kText);
             r[15] = 0x04;
             return r;
         }},
        {"name of 127 bytes", [](uint8_t id) { return response(id, 0, Bytes(127, 0x01), kText); }},
        {"value of unknown tag", [](uint8_t id) { return response(id, 0, kOid, tlv(0x99, {1})); }},
        {"value missing",
         [](uint8_t id) {
             // The lengths all agree here; the varbind just ends after the name.
             Bytes varbind = tlv(0x30, tlv(0x06, kOid));
             return tlv(0xA2, concat({integer(id), integer(0), integer(0), tlv(0x30, varbind)}));
         }},
        {"error index missing",
         [](uint8_t id) {
             return tlv(0xA2, concat({integer(id), integer(0), {0x05, 0x00}}));
         }},
    };
    for (const Case& c : cases) {
        Build build = c.reply;
        answer_with([build](uint8_t id) { return std::vector<Bytes>{build(id)}; });
        port_->replies.clear();
        // Name and value are set afresh so that the checks below show what this reply did. The
        // request is a get-next because that is the kind that replaces the name: an unchanged OID
        // shows that nothing was stored from a refused reply.
        oid_ = make_oid(kOid);
        value_ = SnmpValue();
        EXPECT_EQ(request(SNMP_PDU_GET_NEXT), SNMP_NO_SUCH_NAME) << c.what;
        EXPECT_EQ(oid_bytes(oid_), kOid) << c.what;
        EXPECT_EQ(value_.type, SNMP_T_NULL) << c.what;
    }
}

TEST_F(PrinterPduTest, PduLongerThanTheBufferIsDroppedWhole) {
    answer_with([](uint8_t) {
        // The content really arrives, unlike in the case above, so the reader has to consume all 4
        // + 4096 bytes to leave the channel at the start of the next TLV.
        return std::vector<Bytes>{concat({{0xA2, 0x82, 0x10, 0x00}, Bytes(4096, 0x00)}),
                                  Bytes{0x30, 0x00}};
    });
    EXPECT_EQ(request(SNMP_PDU_GET), SNMP_NO_SUCH_NAME);
    // Its bytes were read to the end (never into a buffer too small), nothing after them.
    ASSERT_EQ(port_->replies.size(), 1u);
    EXPECT_EQ(port_->replies.front(), (Bytes{0x30, 0x00}));
}

} // namespace

namespace {

// What arrives on the channel, as the pieces the port's reads hand out.
struct ReadCase {
    const char* what;
    std::vector<Bytes> pieces;
    // The size of the caller's buffer, which has to hold tag, length and content together.
    size_t size;
    // The length of the whole TLV, 0 when nothing came, or a PRTCHAN_ code.
    int result;
    Bytes got;   // the bytes in the buffer for a positive result
    size_t left; // bytes still waiting on the channel afterwards
};

TEST(PrtchanReadTest, OneWholeTlvAndNothingOfTheNext) {
    // 0x81 0xC8 announces 200 bytes, so the TLV is 203 in all: it fits a buffer of 256 and is too
    // long for one of 64.
    Bytes big = concat({{0xA4, 0x81, 0xC8}, Bytes(200, 0x11)});
    // The bytes left over show where reading stopped. A refused length form ends it right after
    // the length's first byte: 0x85 leaves its 5 length bytes waiting, 0x80 the one byte behind
    // it. A TLV that is too long is read to its end, leaving just the 2 bytes of the next.
    ReadCase cases[] = {
        {"short form", {{0xA4, 0x02, 0x05, 0x00, 0x30, 0x00}}, 64, 4, {0xA4, 0x02, 0x05, 0x00}, 2},
        {"one byte a read", {{0xA4}, {0x01}, {0x07}, {0x30}}, 64, 3, {0xA4, 0x01, 0x07}, 1},
        {"long form", {big}, 256, 203, big, 0},
        {"empty content", {{0x30, 0x00, 0x30}}, 64, 2, {0x30, 0x00}, 1},
        {"nothing came", {}, 64, 0, {}, 0},
        {"too long: dropped whole", {big, {0x30, 0x00}}, 64, PRTCHAN_TOO_LONG, {}, 2},
        {"cut short", {{0xA4, 0x05, 0x01}}, 64, PRTCHAN_FAILED, {}, 0},
        {"length of 5 bytes", {{0xA4, 0x85, 0, 0, 0, 0, 1}}, 64, PRTCHAN_FAILED, {}, 5},
        {"indefinite length", {{0xA4, 0x80, 0x00}}, 64, PRTCHAN_FAILED, {}, 1},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new port for each case, so that neither unread bytes nor recorded timeouts carry over.
        ScriptedSession* port = scripted_new(0);
        for (const Bytes& piece : c.pieces)
            port->replies.push_back(piece);
        std::vector<uint8_t> buf(c.size);
        int n = prtchan_read(port, SCRIPTED_HANDLE, buf.data(), buf.size(), 7);
        EXPECT_EQ(n, c.result);
        // An error code must not be used as an offset into the buffer.
        if (n > 0) {
            EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), c.got);
        }
        size_t left = 0;
        for (const Bytes& r : port->replies)
            left += r.size();
        EXPECT_EQ(left, c.left);
        // The caller's timeout of 7 has to reach every read, including those for the rest of a TLV
        // that comes in pieces.
        for (Ticks t : port->read_timeouts)
            EXPECT_EQ(t, 7);
        delete port;
    }
}

} // namespace
