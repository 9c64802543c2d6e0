// Binary PostScript and TBCP: the set-up and return texts, the quoting of job data and the
// reply decoder, alone and on a port object.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_port.h"
#include "ports_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The length is used and not a terminator, because a record is not a C string.
std::string text_of(const Buffer& record) {
    return std::string(reinterpret_cast<const char*>(record.data), size_t(record.length));
}

// The source is a view of the caller's bytes with no flags set, so it is not released here. The
// encoded record is a block of its own: it is copied out and then released.
Bytes encode(const Bytes& in, uint32_t flags) {
    Buffer source{const_cast<uint8_t*>(in.data()), intptr_t(in.size()), intptr_t(in.size()),
                  const_cast<uint8_t*>(in.data()), 0};
    Buffer out{};
    tbcp_encode(&out, &source, flags);
    Bytes result(out.data, out.data + out.length);
    buffer_release(&out);
    return result;
}

// One received piece through a decoder of port `port` (the state is the port's).
Bytes decode(int port, const Bytes& in) {
    // The decoder object is new on each call, yet a match or a quote left unfinished carries over
    // to the next call for the same port. The split and per-port tests below depend on that.
    ReplyFilter* decoder = tbcp_decoder_new(port);
    Buffer record{};
    buffer_alloc(&record, intptr_t(in.size()) + 1);
    std::copy(in.begin(), in.end(), record.data);
    record.length = intptr_t(in.size());
    decoder->ops->convert(decoder, &record);
    // The result is read from the record after the conversion, since it can be longer than the
    // input: "x" after a held "\x1b%-12" yields six bytes.
    Bytes out(record.data, record.data + record.length);
    buffer_release(&record);
    decoder->ops->destroy(decoder);
    return out;
}

const std::string UEL = "\x1b%-12345X";

class BinaryProtocolTest : public PortsTest {
  protected:
    void SetUp() override {
        PortsTest::SetUp();
        // Decoder state belongs to the port index and outlives decoders, so it is reset before and
        // after each test.
        tbcp_state_reset();
    }
    void TearDown() override {
        if (port_) {
            // The tables are set up afresh before the stub is deleted, as install() entered its
            // address in them. Tests that never call install() have no stub and skip this.
            port_tables_init();
            port_->disconnect();
            stub_delete(port_);
        }
        tbcp_state_reset();
        PortsTest::TearDown();
    }
    // Runs tasks until none is ready; the limit stops a test whose task never waits.
    static void run_ready() {
        for (int k = 0; k < 1000 && task_ready_count() > 0; ++k)
            task_schedule();
    }
    // The same stub is entered as both the physical and the active port of the index, so calls
    // that look the port up either way reach it. At most one stub per test is remembered for
    // TearDown.
    StubPort* install(int i) {
        port_ = stub_new(0, i, PORT_KIND_USB);
        port_->connected = 1;
        port_set_physical(i, port_);
        port_set_active(i, port_);
        return port_;
    }
    StubPort* port_ = nullptr;
};

TEST_F(BinaryProtocolTest, SetUpAndReturnTextsHaveTheirLengthsAndCarriageReturns) {
    struct Case {
        uint32_t flag;
        size_t setup_length;
        size_t return_length;
        const char* setup_title;
        const char* return_title;
    } cases[] = {
        {0x2, 226, 229, "%%Title: (Set up Binary Protocol - Level 1)\r",
         "%%Title: (Return to Standard Protocol - Level 1)\r"},
        {0x4, 198, 225, "%%Title: (Set up Binary Protocol - Level 2)\r",
         "%%Title: (Set up Standard Protocol - Level 2)\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        Buffer setup = protocol_setup_record(c.flag);
        Buffer back = protocol_return_record(c.flag);
        EXPECT_EQ(size_t(setup.length), c.setup_length);
        EXPECT_EQ(size_t(back.length), c.return_length);
        // No flags means the record is a view of constant text, which is why neither record is
        // released here.
        EXPECT_EQ(setup.flags, 0u);
        for (const Buffer* b : {&setup, &back}) {
            std::string text = text_of(*b);
            EXPECT_EQ(text.find('\n'), std::string::npos);
            // The last five characters are checked, the carriage return included, so a text that
            // ends without it fails.
            EXPECT_EQ(text.substr(text.size() - 5), "%EOF\r");
        }
        EXPECT_NE(text_of(setup).find(c.setup_title), std::string::npos);
        EXPECT_NE(text_of(back).find(c.return_title), std::string::npos);
    }
    // The hex escape ends before M, which is no hex digit, so two bytes follow the UEL: 0x01 and
    // 'M'.
    EXPECT_EQ(text_of(protocol_setup_record(0x8)), UEL + "\x01M");
    EXPECT_EQ(text_of(protocol_return_record(0x8)), UEL);
    // A flag that names no protocol gives an empty record.
    EXPECT_EQ(protocol_setup_record(0x10).length, 0);
}

TEST_F(BinaryProtocolTest, QuotingByFlags) {
    const Bytes tbcp_quoted = {0x01, 0x03, 0x04, 0x05, 0x11, 0x13, 0x14, 0x1B, 0x1C};
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        Bytes in = {uint8_t(b)};
        bool special = std::find(tbcp_quoted.begin(), tbcp_quoted.end(), b) != tbcp_quoted.end();
        // A quoted byte is sent as 0x01 and the byte with bit 0x40 set: 0x04 becomes 0x01 0x44.
        // The nine special bytes all have that bit clear, so clearing it again restores them.
        Bytes two = {0x01, uint8_t(b | 0x40)};
        EXPECT_EQ(encode(in, 0x8), special ? two : in);
        EXPECT_EQ(encode(in, 0x18), special ? two : in);
        // Under the two Binary PostScript flags 0x1C is the one byte that gets quoted; the other
        // special bytes pass unchanged.
        for (uint32_t flag : {0x2u, 0x4u})
            EXPECT_EQ(encode(in, flag), b == 0x1C ? two : in);
    }
}

TEST_F(BinaryProtocolTest, EncodedRecordIsANewHeapBlockOfTwiceTheSize) {
    Bytes in = {'%', '!', 0x04, 'x', 0x1B, 0x1C};
    Buffer source{in.data(), intptr_t(in.size()), intptr_t(in.size()), in.data(), 0};
    Buffer out{};
    EXPECT_EQ(tbcp_encode(&out, &source, 0x8), &out);
    EXPECT_EQ(Bytes(out.data, out.data + out.length),
              (Bytes{'%', '!', 0x01, 0x44, 'x', 0x01, 0x5B, 0x01, 0x5C}));
    // The block is twice the input, 2 * 6 = 12, which is enough even if each byte were quoted.
    // Here three of six are, so 9 bytes are used.
    EXPECT_EQ(out.size, 12);
    EXPECT_EQ(out.flags, uint32_t(BUF_HEAP));
    EXPECT_EQ(out.base, out.data);
    EXPECT_EQ(in, (Bytes{'%', '!', 0x04, 'x', 0x1B, 0x1C})); // the source is not changed
    buffer_release(&out);

    Buffer empty{in.data(), 0, 0, in.data(), 0};
    tbcp_encode(&out, &empty, 0x8);
    // An empty source gives a record without a block, so there is nothing to release after this
    // call.
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.length, 0);
}

TEST_F(BinaryProtocolTest, DecodingTable) {
    struct Case {
        const char* what;
        int32_t mode_setup; // 1: a TBCP claim has just started on the port
        // Some literals below are split because a hex escape takes in every hex digit that
        // follows: "\x5b" directly before "b" would be read as one number.
        std::string in;
        std::string out;
    } cases[] = {
        {"quoted end of job", 0, "\x01\x44", "\x04"},
        {"quoted escape", 0,
         "a\x01\x5b"
         "b",
         "a\x1b"
         "b"},
        {"plain bytes", 0, "hello", "hello"},
        {"UEL and M", 0, UEL + "M", ""},
        {"UEL and A", 0, UEL + "A", "A"},
        {"UEL, M, then data", 0, UEL + "M" + "ok\x01\x5c", "ok\x1c"},
        {"partial UEL", 0, "\x1b%Q", "\x1b%Q"},
        {"partial UEL, then ESC", 0, "\x1b%-1\x1b%Q", "\x1b%Q"},
        {"after the set-up: M", 1,
         "M"
         "ok",
         "ok"},
        {"after the set-up: other", 1,
         "\x01"
         "A",
         "\x01"
         "A"},
        {"quote then partial match", 0, "\x01\x1b%x", "\x1b%x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tbcp_state_reset();
        if (c.mode_setup) {
            // The set-up of a TBCP claim on port 2 puts the decoder after a UEL.
            static PortClaimProvider claims;
            // The mode 0x18 contains the TBCP flag 0x8, so the set-up sent for port 2 is the TBCP
            // one.
            claims.mode = [](int) -> uint32_t { return 0x18; };
            port_claim_provider_add(&claims);
            // The placeholder only takes the bytes sent. What matters is the state left for index
            // 2, from which decode(2, ...) goes on. In that state the first byte is compared with
            // M: M is dropped, while 0x01 passes as plain data and does not quote the 'A' behind
            // it.
            PeripheralIO* p = port_placeholder();
            protocol_setup_send(p, -1, 2);
            port_claim_provider_remove(&claims);
            p->disconnect();
        }
        EXPECT_EQ(decode(2, bytes_of(c.in)), bytes_of(c.out));
    }
}

TEST_F(BinaryProtocolTest, SplitPiecesDecodeAsOne) {
    std::string whole = "ab" + UEL + "M" +
                        "c\x01\x44"
                        "d\x1b%e" +
                        UEL + "Zf";
    // Only the first UEL is followed by M, which goes with it; the Z after the second one is data
    // and stays. The broken match "\x1b%e" is given back whole.
    Bytes expected = bytes_of("abc\x04"
                              "d\x1b%eZf");
    // Each cut leaves two non-empty pieces, so over the loop the boundary falls inside both UELs,
    // before the M, between a quote and its byte, and inside the broken match.
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        tbcp_state_reset();
        Bytes got = decode(5, bytes_of(whole.substr(0, cut)));
        Bytes rest = decode(5, bytes_of(whole.substr(cut)));
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, expected);
    }
}

TEST_F(BinaryProtocolTest, StateIsPerPortIndex) {
    // Five bytes that may begin a UEL are held back, so nothing comes out yet. Port 3 then
    // finishes its own quote without disturbing them, and the last call shows them released before
    // the "x".
    EXPECT_EQ(decode(1, bytes_of("\x1b%-12")), Bytes{});
    EXPECT_EQ(decode(3, bytes_of("\x01")), Bytes{});
    EXPECT_EQ(decode(3, bytes_of("\x5b")), Bytes{0x1b});
    EXPECT_EQ(decode(1, bytes_of("x")), bytes_of("\x1b%-12x"));
}

TEST_F(BinaryProtocolTest, EmptyRecordIsLeftAsItIs) {
    ReplyFilter* decoder = tbcp_decoder_new(0);
    uint8_t byte = 0x01;
    // The length is 0 although a quote byte lies behind the pointer. Had the decoder read it, the
    // "A" sent afterwards would not come out unchanged.
    Buffer record{&byte, 0, 1, &byte, 0};
    decoder->ops->convert(decoder, &record);
    EXPECT_EQ(record.data, &byte);
    EXPECT_EQ(record.length, 0);
    EXPECT_EQ(record.flags, 0u);
    decoder->ops->destroy(decoder);
    EXPECT_EQ(decode(0, bytes_of("A")), bytes_of("A")); // the quote byte was not taken
}

// The provider's callback captures nothing, so the owner's task id is passed to it through this
// global.
int g_owner = -1;

TEST_F(BinaryProtocolTest, BareEndOfJobSignalsTheClaimOwner) {
    static PortClaimProvider claims;
    claims.owner = [](int port) { return port == 4 ? g_owner : -1; };
    port_claim_provider_add(&claims);
    uint32_t seen = 0;
    std::function<void()> owner = [&] { seen = task_wait(EV_TBCP, 0); };
    g_owner = spawn(&owner);
    run_ready(); // the owner waits
    // An end-of-job byte that is not quoted is taken out of the data and signalled to the owner
    // the provider names for port 4. The quoted form 0x01 0x44 would be delivered as 0x04 instead.
    EXPECT_EQ(decode(4, bytes_of("a\x04"
                                 "b")),
              bytes_of("ab"));
    // The decoder's signal does not run the owner; only this scheduling lets its wait return and
    // fill seen.
    run_ready();
    EXPECT_EQ(seen, uint32_t(EV_TBCP));
}

TEST_F(BinaryProtocolTest, ClaimSetUpAndReturnOnThePort) {
    StubPort* p = install(3);
    static uint32_t mode = 0;
    static PortClaimProvider claims;
    claims.mode = [](int) { return mode; };
    port_claim_provider_add(&claims);
    std::function<void()> job = [&] {
        // Two rounds under TBCP queue a set-up and a return each, which makes the four records
        // checked below.
        for (int k = 0; k < 2; ++k) {
            mode = 0x18;
            port_open_reverse(3);
            protocol_setup_send(port_active(3), port_job_handle(3), 3);
            protocol_return_send(port_active(3), port_job_handle(3), 3);
            port_close_reverse(3);
        }
        // This mode has no protocol flag, so neither call adds a record to the queue; nor does the
        // later call for port index 8.
        mode = 0x1;
        port_open_reverse(3);
        protocol_setup_send(port_active(3), port_job_handle(3), 3);
        protocol_return_send(port_active(3), port_job_handle(3), 3);
        protocol_setup_send(port_active(3), port_job_handle(3), 8); // no such port
        port_close_reverse(3);
    };
    spawn(&job);
    run_ready();
    ASSERT_EQ(p->queue.size(), 4u);
    EXPECT_EQ(text_of(p->queue[0]), UEL + "\x01M");
    EXPECT_EQ(text_of(p->queue[1]), UEL);
    EXPECT_EQ(text_of(p->queue[2]), UEL + "\x01M");
    EXPECT_EQ(text_of(p->queue[3]), UEL);
    EXPECT_EQ(p->filters.size(), 1u); // one decoder for both jobs
    p->queue.clear();                 // views of constant text: nothing to release

    // The decoder sits in the receive path: the reply reaches the job's reader unquoted.
    mode = 0x18;
    // The M is taken as the answer to the set-up and the quoted pair becomes 0x04, so five
    // received bytes reach the reader as three.
    Bytes reply = bytes_of("M"
                           "r\x01\x44"
                           "s");
    std::function<void()> reader = [&] {
        port_open_reverse(3);
        protocol_setup_send(port_active(3), port_job_handle(3), 3);
        ring_append(p, reply.data(), reply.size());
        // The bytes are only in the ring until the dispatch, which passes them through the port's
        // filter and makes them available to port_next_received().
        receive_dispatch(p, task_current_id());
        Buffer chunk;
        ASSERT_EQ(port_next_received(3, &chunk), 1);
        EXPECT_EQ(text_of(chunk), "r\x04s");
        // The chunk is handed back before the port is closed.
        port_consume_received(3, &chunk);
        port_close_reverse(3);
    };
    spawn(&reader);
    run_ready();
    EXPECT_EQ(p->filters.size(), 1u);
    p->queue.clear();
}

} // namespace
