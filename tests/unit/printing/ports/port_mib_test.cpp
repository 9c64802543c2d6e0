// SNMP get, get-next and set forwarded to a port's printer: the dispatch by port object and
// the compact MIB channel of an IEEE 1284.4 session, with its MIB lock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_mib_session.h"
#include "ports_fixture.h"

namespace {

// 1.3.6.1.2.1.43.5.1.1.17.1 as stored and in the channel's compact form (with its length).
const Bytes kOid = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x2B, 0x05, 0x01, 0x01, 0x11, 0x01};
// The name starts with a two-byte count, high byte first: 0x00 0x0B announces the 11 OID bytes
// that follow.
const Bytes kName = {0x00, 0x0B, 0x2B, 0x06, 0x01, 0x02, 0x01, 0x2B, 0x05, 0x01, 0x01, 0x11, 0x01};
// The next row: ...17.2.
const Bytes kNextOid = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x2B, 0x05, 0x01, 0x01, 0x11, 0x02};
// Only the last subidentifier differs from kName, so this serves both as a name the printer
// returns and as kName after its last byte is raised by one.
const Bytes kNextName = {0x00, 0x0B, 0x2B, 0x06, 0x01, 0x02, 0x01,
                         0x2B, 0x05, 0x01, 0x01, 0x11, 0x02};

using MibOp = int (*)(SnmpOid*, SnmpValue*, int);

// Puts one scripted session into active slot 0, with a fake clock and a fresh MIB lock, so each
// test decides what the printer replies and then reads back what was opened, written, read and
// closed. The request's OID and value are members, because several tests compare their addresses
// or check that a failed call left them unchanged.
class PortMibTest : public PortsTest, protected FakeKernelClock {
  protected:
    void SetUp() override {
        PortsTest::SetUp();
        install_fake_clock(1000);
        *port_mib_lock() = TaskLock{};
        session_ = scripted_new(0);
        port_set_active(0, session_);
        oid_ = make_oid(kOid);
    }
    void TearDown() override {
        EXPECT_EQ(port_mib_lock()->count, 0); // every request gives the lock back
        remove_fake_clock();
        // The tables still point to session_, in slot 0 and in one test also in slot 3, so they
        // are reset before it is deleted.
        port_tables_init();
        delete session_;
        PortsTest::TearDown();
    }
    // Replies are appended in the order given, and each request that gets as far as reading uses
    // up the next one.
    void queue(std::initializer_list<Bytes> replies) {
        for (const Bytes& r : replies)
            session_->replies.push_back(r);
    }
    // The MIB channel was opened once (read and write, channel 129) and closed again.
    void expect_channel_used_once() {
        // The ASSERT keeps the next lines from indexing an empty list, but it leaves only this
        // helper and not the calling test. The lists grow with every call, so a test that runs
        // several operations clears them in between.
        ASSERT_EQ(session_->open_args.size(), 1u);
        EXPECT_EQ(session_->open_modes[0], PORT_READ | PORT_WRITE);
        EXPECT_EQ(session_->open_args[0], 129);
        EXPECT_EQ(session_->closed, std::vector<int>{SCRIPTED_HANDLE});
    }
    // Builds the INTEGER that the set tests send, with the length field at the four bytes of a
    // uint32_t.
    static SnmpValue integer_value(uint32_t n) {
        SnmpValue v;
        v.type = SNMP_T_INTEGER;
        v.length = 4;
        v.integer = n;
        return v;
    }
    // Uses the length field and not a terminator, so a decoder that stores a wrong length fails
    // the comparison.
    static std::string text(const SnmpValue& v) {
        return std::string(reinterpret_cast<const char*>(v.bytes), size_t(v.length));
    }

    // Owned by the fixture; the port tables only borrow the pointer.
    ScriptedSession* session_ = nullptr;
    // Both input and output: a successful get-next overwrites it with the returned name, and the
    // other outcomes tested here leave it as it was.
    SnmpOid oid_;
    SnmpValue value_;
};

// ---- Dispatch by port object -----------------------------------------------------------------

TEST_F(PortMibTest, ObjectsAnsweringForTheirPrinterGetTheRequestThemselves) {
    session_->answers = 1;
    // The result 7 must come back unchanged, which shows that the dispatch does not translate what
    // the port object answers.
    session_->mib_result = 7;
    struct Case {
        MibOp op;
        char call;
    } cases[] = {{port_mib_get, 'g'}, {port_mib_get_next, 'n'}, {port_mib_set, 's'}};
    for (const Case& c : cases) {
        // Cleared for each operation, so the comparison below sees this operation's call alone.
        session_->mib_calls.clear();
        EXPECT_EQ(c.op(&oid_, &value_, 0), 7);
        EXPECT_EQ(session_->mib_calls, std::vector<char>{c.call});
        // Addresses are compared, not contents: the object must get the caller's own OID and
        // value, since it writes its answer through them.
        EXPECT_EQ(session_->last_request.oid, &oid_);
        EXPECT_EQ(session_->last_request.value, &value_);
    }
    EXPECT_TRUE(session_->open_args.empty());
}

// With a kind that has no MIB channel, a get becomes one PCTL_PJL_MIB control call, while get-next
// and set are refused before the port is asked anything.
TEST_F(PortMibTest, PortsWithoutASessionAskThePjlSessionForGetsOnly) {
    session_->kind = PORT_KIND_USB;
    session_->control_result = 0;
    EXPECT_EQ(port_mib_get(&oid_, &value_, 0), 0);
    EXPECT_EQ(session_->controls, std::vector<int>{PCTL_PJL_MIB});
    session_->control_result = -1; // nobody answers code 85
    EXPECT_EQ(port_mib_get(&oid_, &value_, 0), SNMP_NO_SUCH_NAME);
    // Emptied after the two gets, so that the check below proves that get-next and set made no
    // control call.
    session_->controls.clear();
    EXPECT_EQ(port_mib_get_next(&oid_, &value_, 0), SNMP_NO_SUCH_NAME);
    EXPECT_EQ(port_mib_set(&oid_, &value_, 0), SNMP_NO_SUCH_NAME);
    EXPECT_TRUE(session_->controls.empty());
    EXPECT_TRUE(session_->open_args.empty());
}

// The control code sees the caller's OID and value while it runs.
TEST_F(PortMibTest, PjlControlCodeSeesTheCallersOidAndValue) {
    // Static locals can be used inside the lambda without a capture, so it can record what it saw
    // and still convert to a plain function.
    static SnmpOid* seen_oid;
    static SnmpValue* seen_value;
    // session_ keeps the address of this table and is deleted only in TearDown, after the test
    // body has ended, so the table must be static.
    static const PortOps ops = [] {
        PortOps o = scripted_ops();
        o.control = [](PeripheralIO*, int, int code, intptr_t arg) {
            if (code != PCTL_PJL_MIB) return -1;
            // The control argument is an integer that carries the address of a MibRequest, through
            // which the handler reaches the caller's OID and writes the answer.
            auto* r = reinterpret_cast<MibRequest*>(arg);
            seen_oid = r->oid;
            seen_value = r->value;
            r->value->type = SNMP_T_INTEGER;
            r->value->integer = 42;
            return 0;
        };
        return o;
    }();
    session_->kind = PORT_KIND_LPT;
    session_->ops = &ops;
    EXPECT_EQ(port_mib_get(&oid_, &value_, 0), 0);
    EXPECT_EQ(seen_oid, &oid_);
    EXPECT_EQ(seen_value, &value_);
    EXPECT_EQ(value_.integer, 42u);
}

// Brand 3 on a USB port goes to the epson_mib slot of a registered feature. Without such a feature
// the get fails, and in neither case does it fall back to the PJL control code.
TEST_F(PortMibTest, EpsonPrintersAreAskedThroughTheirStatusReader) {
    static int hook_port = -1;
    static const SnmpOid* hook_oid = nullptr;
    session_->kind = PORT_KIND_USB;
    session_->brand = 3;
    EXPECT_EQ(port_mib_get(&oid_, &value_, 0), SNMP_NO_SUCH_NAME); // no reader yet
    static PortFeature reader;
    reader.epson_mib = [](const SnmpOid* oid, SnmpValue*, int port) {
        hook_oid = oid;
        hook_port = port;
        return 0;
    };
    port_feature_add(&reader);
    // The same session is also placed in slot 3, so that the hook must receive the real port
    // index; with slot 0 a constant zero would pass too.
    port_set_active(3, session_);
    EXPECT_EQ(port_mib_get(&oid_, &value_, 3), 0);
    EXPECT_EQ(hook_oid, &oid_);
    EXPECT_EQ(hook_port, 3);
    EXPECT_TRUE(session_->controls.empty());
}

TEST_F(PortMibTest, IndexOutsideThePortsUsesThePlaceholder) {
    // The valid indexes are 0 to 7, so 8 is the first one past the end and -1 the last one before
    // the start.
    for (int i : {8, 9, -1}) {
        EXPECT_EQ(port_mib_get(&oid_, &value_, i), SNMP_NO_SUCH_NAME) << i;
        EXPECT_EQ(port_mib_get_next(&oid_, &value_, i), SNMP_NO_SUCH_NAME) << i;
        EXPECT_EQ(port_mib_set(&oid_, &value_, i), SNMP_NO_SUCH_NAME) << i;
    }
    EXPECT_TRUE(session_->open_args.empty());
    // The OID is compared after the failed get-next calls too, which must not have touched it.
    EXPECT_EQ(oid_bytes(oid_), kOid);
}

// The brand is judged only after the channel has been opened, so each operation must also close it
// on this early way out, although nothing is written.
TEST_F(PortMibTest, SessionOfAnotherBrandGivesNoSuchNameWithoutARequest) {
    session_->brand = 2;
    for (MibOp op : {port_mib_get, port_mib_get_next, port_mib_set}) {
        // expect_channel_used_once wants exactly one open and one close, so the records of the
        // previous operation have to go first.
        session_->open_args.clear();
        session_->open_modes.clear();
        session_->closed.clear();
        EXPECT_EQ(op(&oid_, &value_, 0), SNMP_NO_SUCH_NAME);
        expect_channel_used_once();
    }
    EXPECT_TRUE(session_->written.empty());
}

TEST_F(PortMibTest, RefusedChannelOrRequestGivesNoSuchName) {
    session_->refuse_open = true;
    EXPECT_EQ(port_mib_get(&oid_, &value_, 0), SNMP_NO_SUCH_NAME);
    // No handle was obtained, so there is nothing to close.
    EXPECT_TRUE(session_->closed.empty());
    session_->refuse_open = false;
    session_->take_writes = false; // the refused record is released here (leak check)
    // This reply is bait: it must still be queued at the end, because a request that was not sent
    // must not be followed by a read.
    queue({{0x80, 0x00}});
    for (MibOp op : {port_mib_get, port_mib_get_next, port_mib_set})
        EXPECT_EQ(op(&oid_, &value_, 0), SNMP_NO_SUCH_NAME);
    EXPECT_TRUE(session_->read_timeouts.empty());
    EXPECT_EQ(session_->replies.size(), 1u);
}

// ---- Get -------------------------------------------------------------------------------------

TEST_F(PortMibTest, GetSendsTheCompactNameAndDecodesTheValue) {
    // A reply starts with the request code plus 0x80, then a status byte. Here 0x80 answers
    // request 0x00 with status 0, the name follows, and 0x08 0x01 0x05 is an integer of one byte
    // with the value 5.
    queue({concat({{0x80, 0x00}, kName, {0x08, 0x01, 0x05}})});
    EXPECT_EQ(port_mib_get(&oid_, &value_, 0), 0);
    EXPECT_EQ(value_.type, SNMP_T_INTEGER);
    EXPECT_EQ(value_.integer, 5u);
    ASSERT_EQ(session_->written.size(), 1u);
    // The request is the code 0x00 and the counted name; a get carries no value.
    EXPECT_EQ(session_->written[0], concat({{0x00}, kName}));
    EXPECT_EQ(session_->write_timeouts, std::vector<Ticks>{100});
    // The reply is waited for with a limit: a silent printer never holds the agent.
    EXPECT_EQ(session_->read_timeouts, std::vector<Ticks>{500});
    expect_channel_used_once();
    EXPECT_EQ(oid_bytes(oid_), kOid);
}

// Status 0x83 is the one that becomes SNMP_NO_SUCH_NAME; the other failures become SNMP_GEN_ERR.
// The damaged rows announce more than they hold: 0x00 0x40 promises a name of 64 bytes where two
// follow, and 0x10 0x09 promises nine bytes of text where one follows.
TEST_F(PortMibTest, GetReplyTable) {
    const Bytes kText = {0x10, 0x03, 'a', 'b', 'c'};
    struct Case {
        const char* what;
        Bytes reply;
        int result;
    } cases[] = {
        {"text value", concat({{0x80, 0x00}, kName, kText}), 0},
        {"no such name", {0x80, 0x83}, SNMP_NO_SUCH_NAME},
        {"other status", {0x80, 0x01}, SNMP_GEN_ERR},
        {"not a get reply", concat({{0x81, 0x00}, kName, kText}), SNMP_GEN_ERR},
        {"value missing", concat({{0x80, 0x00}, kName}), SNMP_GEN_ERR},
        {"value cut short", concat({{0x80, 0x00}, kName, {0x10, 0x09, 'a'}}), SNMP_GEN_ERR},
        {"name count past the end", {0x80, 0x00, 0x00, 0x40, 0x08, 0x01}, SNMP_GEN_ERR},
        {"status only", {0x80}, SNMP_GEN_ERR},
        {"no reply", {}, SNMP_GEN_ERR},
    };
    for (const Case& c : cases) {
        session_->replies.clear();
        // The "no reply" row has an empty reply, and then nothing is queued at all, so the read
        // fails instead of returning zero bytes.
        if (!c.reply.empty()) session_->replies.push_back(c.reply);
        // A fresh value per row starts as SNMP_T_NULL, so any write on a failing path shows.
        SnmpValue value;
        EXPECT_EQ(port_mib_get(&oid_, &value, 0), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(value.type, SNMP_T_OCTETS) << c.what;
            EXPECT_EQ(text(value), "abc") << c.what;
        } else {
            EXPECT_EQ(value.type, SNMP_T_NULL) << c.what; // left as it was
        }
    }
}

// ---- Get-next --------------------------------------------------------------------------------

TEST_F(PortMibTest, GetNextReplacesTheOidWithTheReturnedName) {
    // Request code 0x01 is answered by 0x81, and the name in the reply is the row that follows the
    // one asked for.
    queue({concat({{0x81, 0x00}, kNextName, {0x08, 0x01, 0x07}})});
    EXPECT_EQ(port_mib_get_next(&oid_, &value_, 0), 0);
    EXPECT_EQ(oid_bytes(oid_), kNextOid);
    EXPECT_EQ(value_.type, SNMP_T_INTEGER);
    EXPECT_EQ(value_.integer, 7u);
    ASSERT_EQ(session_->written.size(), 1u);
    EXPECT_EQ(session_->written[0], concat({{0x01}, kName}));
    EXPECT_EQ(session_->write_timeouts, std::vector<Ticks>{100});
    expect_channel_used_once();
}

// Status 0x84 makes the code step over the row by itself: the last subidentifier goes from 1 to 2,
// and the second request therefore carries kNextName.
TEST_F(PortMibTest, GetNextSkipRaisesTheLastSubidentifierAndAsksAgain) {
    queue({{0x81, 0x84}, concat({{0x81, 0x00}, kNextName, {0x08, 0x01, 0x07}})});
    EXPECT_EQ(port_mib_get_next(&oid_, &value_, 0), 0);
    ASSERT_EQ(session_->written.size(), 2u);
    EXPECT_EQ(session_->written[1], concat({{0x01}, kNextName}));
    EXPECT_EQ(oid_bytes(oid_), kNextOid);
    expect_channel_used_once(); // both requests on one channel
}

TEST_F(PortMibTest, GetNextSkipPast127GrowsTheSubidentifier) {
    Bytes last127 = kOid;
    // 127 is the largest subidentifier that fits in a single byte, so raising it has to lengthen
    // the name.
    last127.back() = 0x7F;
    oid_ = make_oid(last127);
    // The second reply, 0x86, ends the walk, so the raised name shows up only in the second
    // request and never in the caller's OID.
    queue({{0x81, 0x84}, {0x81, 0x86}});
    EXPECT_EQ(port_mib_get_next(&oid_, &value_, 0), SNMP_NO_SUCH_NAME);
    ASSERT_EQ(session_->written.size(), 2u);
    // The single byte 0x7F becomes the three bytes 0x82 0x00 0x80, a marker followed by 128 in two
    // bytes. The name grows from 11 to 13 bytes, and its count from 0x0B to 0x0D.
    Bytes raised = {0x01, 0x00, 0x0D, 0x2B, 0x06, 0x01, 0x02, 0x01,
                    0x2B, 0x05, 0x01, 0x01, 0x11, 0x82, 0x00, 0x80};
    EXPECT_EQ(session_->written[1], raised);
    EXPECT_EQ(oid_bytes(oid_), last127); // a failed walk leaves the caller's OID alone
}

// A reply can be well formed and still end the walk: 0x2C is 44, that is 1 * 40 + 4, so the name
// 1.4.1 lies outside the tree and its value 5 is not stored. A count of 0x01 0x00, or 256 bytes,
// is refused even though all the bytes are there, and so is an empty name with a good value.
TEST_F(PortMibTest, GetNextReplyTable) {
    struct Case {
        const char* what;
        Bytes reply;
        int result;
    } cases[] = {
        {"end of the MIB", {0x81, 0x86}, SNMP_NO_SUCH_NAME},
        {"left the tree (1.4.1)",
         {0x81, 0x00, 0x00, 0x02, 0x2C, 0x01, 0x08, 0x01, 0x05},
         SNMP_NO_SUCH_NAME},
        {"name of 256 bytes", concat({{0x81, 0x00, 0x01, 0x00}, Bytes(256, 0x01)}), SNMP_GEN_ERR},
        {"other status", {0x81, 0x07}, SNMP_GEN_ERR},
        {"not a get-next reply", concat({{0x80, 0x00}, kNextName, {0x08, 0x01, 0x05}}),
         SNMP_GEN_ERR},
        {"name cut short", {0x81, 0x00, 0x00, 0x0C, 0x01, 0x03}, SNMP_GEN_ERR},
        {"value missing", concat({{0x81, 0x00}, kNextName}), SNMP_GEN_ERR},
        {"empty name", {0x81, 0x00, 0x00, 0x00, 0x08, 0x01, 0x05}, SNMP_GEN_ERR},
        {"no reply", {}, SNMP_GEN_ERR},
    };
    for (const Case& c : cases) {
        session_->replies.clear();
        if (!c.reply.empty()) session_->replies.push_back(c.reply);
        SnmpValue value;
        EXPECT_EQ(port_mib_get_next(&oid_, &value, 0), c.result) << c.what;
        // The rows share oid_, so this check also guarantees that the next row starts from the
        // same name.
        EXPECT_EQ(oid_bytes(oid_), kOid) << c.what;
        EXPECT_EQ(value.type, SNMP_T_NULL) << c.what;
    }
}

TEST_F(PortMibTest, GetNextGivesUpOnAPrinterThatOnlySkips) {
    // More skips are queued than the code may use. If the replies ran out first, the result would
    // be SNMP_GEN_ERR as well, and the limit would go untested.
    for (int k = 0; k < 80; ++k)
        session_->replies.push_back({0x81, 0x84});
    EXPECT_EQ(port_mib_get_next(&oid_, &value_, 0), SNMP_GEN_ERR);
    EXPECT_EQ(session_->written.size(), 65u); // the request and 64 repeats
    expect_channel_used_once();
}

// ---- Set -------------------------------------------------------------------------------------

TEST_F(PortMibTest, SetSendsTheValueAsASignedIntegerFirst) {
    value_ = integer_value(5);
    // Unlike a get reply, a set reply has no name: the value comes right after the code 0x84 and
    // the status.
    queue({{0x84, 0x00, 0x08, 0x01, 0x05}});
    EXPECT_EQ(port_mib_set(&oid_, &value_, 0), 0);
    ASSERT_EQ(session_->written.size(), 1u);
    EXPECT_EQ(session_->written[0], concat({{0x04}, kName, {0x08, 0x01, 0x05}}));
    // A set is written with timeout 0, where get and get-next allow 100 ticks.
    EXPECT_EQ(session_->write_timeouts, std::vector<Ticks>{0});
    // The value is decoded again from the reply, so the caller ends up with what the printer
    // reports and not simply with what was sent.
    EXPECT_EQ(value_.type, SNMP_T_INTEGER);
    EXPECT_EQ(value_.integer, 5u);
    expect_channel_used_once();
}

TEST_F(PortMibTest, SetTriesEveryEncodingInTurnUntilAllAreRefused) {
    value_ = integer_value(5);
    // Both 0x85 and 0x88 mean "try the next encoding". There is one refusal for each of the six
    // encodings, and the last one turns into SNMP_NO_SUCH_NAME.
    queue({{0x84, 0x85}, {0x84, 0x88}, {0x84, 0x85}, {0x84, 0x88}, {0x84, 0x85}, {0x84, 0x88}});
    EXPECT_EQ(port_mib_set(&oid_, &value_, 0), SNMP_NO_SUCH_NAME);
    ASSERT_EQ(session_->written.size(), 6u);
    // The value follows the code byte and the 13 bytes of counted name, so its type byte is at
    // offset 14.
    const size_t value_at = 1 + kName.size();
    const int codes[] = {8, 16, 32, 20, 4};
    for (size_t k = 0; k < 5; ++k) {
        ASSERT_GT(session_->written[k].size(), value_at) << k;
        // The type code is in the upper six bits of this byte, so the lower two are masked off
        // before the comparison.
        EXPECT_EQ(session_->written[k][value_at] & 0xFC, codes[k]) << k;
    }
    EXPECT_EQ(session_->written[5], concat({{0x04}, kName})); // code 12 carries no value
    EXPECT_EQ(value_.integer, 5u);
    expect_channel_used_once();
}

// The top bit of the status decides: 0x42 has it clear and counts as success, while 0x81 has it
// set and is a refusal. A 0x18 field before the value is skipped by its length byte, so 0x18 0x02
// 0xAA 0xBB takes four bytes, and a length that runs past the end of the reply is an error.
TEST_F(PortMibTest, SetReplyTable) {
    struct Case {
        const char* what;
        std::vector<Bytes> replies;
        int result;
        // Number of requests expected, which tells a refusal that moves on to the next encoding
        // from one that ends the set.
        size_t requests;
        const char* text; // decoded text value, or null for INTEGER 9
    } cases[] = {
        {"second encoding taken", {{0x84, 0x85}, {0x84, 0x00, 0x10, 0x02, 'h', 'i'}}, 0, 2, "hi"},
        {"status without the refusal bit", {{0x84, 0x42, 0x08, 0x01, 0x09}}, 0, 1, nullptr},
        {"empty extra field skipped", {{0x84, 0x00, 0x18, 0x00, 0x08, 0x01, 0x09}}, 0, 1, nullptr},
        {"extra field skipped",
         {{0x84, 0x00, 0x18, 0x02, 0xAA, 0xBB, 0x08, 0x01, 0x09}},
         0,
         1,
         nullptr},
        {"no such name", {{0x84, 0x85}, {0x84, 0x83}}, SNMP_NO_SUCH_NAME, 2, nullptr},
        {"other refusal", {{0x84, 0x81}}, SNMP_GEN_ERR, 1, nullptr},
        {"not a set reply", {{0x80, 0x00, 0x08, 0x01, 0x09}}, SNMP_GEN_ERR, 1, nullptr},
        {"value missing", {{0x84, 0x00}}, SNMP_GEN_ERR, 1, nullptr},
        {"extra field past the end",
         {{0x84, 0x00, 0x18, 0x09, 0x08, 0x01, 0x09}},
         SNMP_GEN_ERR,
         1,
         nullptr},
        {"no reply", {}, SNMP_GEN_ERR, 1, nullptr},
    };
    for (const Case& c : cases) {
        // Assigning also throws away any replies that the previous row left unread.
        session_->replies.assign(c.replies.begin(), c.replies.end());
        session_->written.clear();
        // Starts at 5 while the integer replies carry 9, so the checks below can tell a decoded
        // value from an untouched one.
        SnmpValue value = integer_value(5);
        int result = port_mib_set(&oid_, &value, 0);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(session_->written.size(), c.requests) << c.what;
        if (result != 0) {
            EXPECT_EQ(value.integer, 5u) << c.what;
        } else if (c.text) {
            EXPECT_EQ(value.type, SNMP_T_OCTETS) << c.what;
            EXPECT_EQ(text(value), c.text) << c.what;
        } else {
            EXPECT_EQ(value.type, SNMP_T_INTEGER) << c.what;
            EXPECT_EQ(value.integer, 9u) << c.what;
        }
    }
}

// ---- MIB lock --------------------------------------------------------------------------------

TEST_F(PortMibTest, BusyLockFromTheMainLoopGivesNoSuchNameAtOnce) {
    ASSERT_TRUE(lock_take(port_mib_lock(), 0));
    EXPECT_EQ(port_mib_get(&oid_, &value_, 0), SNMP_NO_SUCH_NAME);
    EXPECT_EQ(port_mib_get_next(&oid_, &value_, 0), SNMP_NO_SUCH_NAME);
    EXPECT_EQ(port_mib_set(&oid_, &value_, 0), SNMP_NO_SUCH_NAME);
    EXPECT_TRUE(session_->open_args.empty());
    // Given back by hand, because TearDown expects a lock count of zero.
    lock_release(port_mib_lock());
}

TEST_F(PortMibTest, BusyLockGivesNoSuchNameAfter100Ticks) {
    ASSERT_TRUE(lock_take(port_mib_lock(), 0)); // held by another request
    // A good reply is ready, so a request that wrongly got past the lock would return 0 and be
    // noticed.
    queue({concat({{0x80, 0x00}, kName, {0x08, 0x01, 0x05}})});
    // -1 stands for "not finished" until the task stores its result.
    int result = -1;
    std::function<void()> request = [&] { result = port_mib_get(&oid_, &value_, 0); };
    ASSERT_GE(spawn(&request), 0);
    // Lets the task run until it waits for the lock; the 100 ticks count from here.
    run_ready();
    advance(99);
    EXPECT_EQ(result, -1); // still waiting for the lock
    advance(1);
    EXPECT_EQ(result, SNMP_NO_SUCH_NAME);
    EXPECT_TRUE(session_->open_args.empty());
    lock_release(port_mib_lock());
}

TEST_F(PortMibTest, WaitingRequestRunsWhenTheLockIsHandedOver) {
    ASSERT_TRUE(lock_take(port_mib_lock(), 0));
    queue({concat({{0x80, 0x00}, kName, {0x08, 0x01, 0x05}})});
    int result = -1;
    std::function<void()> request = [&] { result = port_mib_get(&oid_, &value_, 0); };
    ASSERT_GE(spawn(&request), 0);
    run_ready();
    // Half of the 100 ticks, so the request is still waiting when the lock is released.
    advance(50);
    EXPECT_EQ(result, -1);
    lock_release(port_mib_lock());
    // Releasing only makes the waiter ready; it needs this turn to run, and the clock does not
    // have to move for it.
    run_ready();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(value_.integer, 5u);
    expect_channel_used_once();
}

} // namespace
