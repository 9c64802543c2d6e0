// The Epson status reader: its request records byte for byte, the BDC and EJL reply scanners
// (split, truncated, oversized and foreign replies), the query against a scripted printer (the
// answer a silent printer gets after the time-out, the cache, a busy or faulty printer, a call
// from the main loop), one reader per port, and the SNMP answers with the alert table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "printing/ports/ports_fixture.h"
#include "printing/status/epson_status.h"

namespace {

// The length is passed on because records contain NUL bytes, at which a plain C string would end.
std::string str(EpsonRecord r) {
    return std::string(reinterpret_cast<const char*>(r.bytes), r.length);
}

// Written out by hand and compared with EPSON_UNKNOWN_STATUS below, so a change to the constant is
// noticed.
const std::string kUnknown = "@BDC ST\r\nST:00;ER:08;IQ:2A2A2A2A;RV:0;\f";

// A BDC status reply with `data` as its status data.
std::string bdc_reply(const std::string& data) {
    // The head is 12 bytes: ten of text and a 16-bit data length, lowest byte first. 300 data
    // bytes give 2C 01 and a reply of 312 bytes.
    std::string r = "@BDC ST2\r\n";
    r += char(data.size() & 0xFF);
    r += char(data.size() >> 8);
    return r + data;
}

// A printer on a port: takes records, answers the start record with the scripted reply.
struct ScriptedPrinter : PeripheralIO {
    std::vector<std::string> written;
    std::string reply; // sent when a start record arrives
    int32_t word = 0;  // status word answered to control code 2
    // While set, enqueue returns 0 and neither logs the record nor replies.
    bool refuse_writes = false;
    std::vector<int> controls;
    int32_t status_numbers = -1; // answered to code 200 when not -1
    std::vector<intptr_t> open_args;
    int closes = 0;
};

// The cast is unchecked, so these operations may only be put on ports that were created as
// ScriptedPrinter.
ScriptedPrinter* scripted(PeripheralIO* p) {
    return static_cast<ScriptedPrinter*>(p);
}

// The table is built once on the first call and shared by all scripted printers, so whatever
// differs between them has to live in ScriptedPrinter.
const PortOps& scripted_ops() {
    static const PortOps ops = [] {
        PortOps o = g_base_port_ops;
        o.enqueue = [](PeripheralIO* p, Buffer* record) {
            ScriptedPrinter* s = scripted(p);
            if (s->refuse_writes) return 0;
            // The bytes are copied before the record is released, as its data must not be read
            // afterwards.
            std::string bytes(reinterpret_cast<const char*>(record->data), size_t(record->length));
            s->written.push_back(bytes);
            buffer_release(record);
            // Only a start record draws a reply; a stop record is just logged. The reply is put in
            // the ring and dispatched before enqueue returns, so it can be there before the query
            // begins to wait. An empty reply makes a silent printer.
            bool start = bytes == str(epson_bdc_start()) || bytes == str(epson_ejl_start());
            if (start && !s->reply.empty()) {
                ring_append(p, reinterpret_cast<const uint8_t*>(s->reply.data()), s->reply.size());
                receive_dispatch(p, p->owner_task);
            }
            return 1;
        };
        o.counts_pages = [](PeripheralIO*) { return 0; };
        // arg carries a pointer for the codes that give back a number.
        o.control = [](PeripheralIO* p, int handle, int code, intptr_t arg) {
            ScriptedPrinter* s = scripted(p);
            s->controls.push_back(code);
            if (code == PCTL_STATUS_WORD) {
                *reinterpret_cast<int32_t*>(arg) = s->word;
                return 0;
            }
            // With status_numbers at -1 the code falls through to the base control, as on a port
            // that does not know it.
            if (code == 200 && s->status_numbers != -1) {
                *reinterpret_cast<int32_t*>(arg) = s->status_numbers;
                return 0;
            }
            // These two codes run the reader under test; other codes not handled above go to the
            // base port.
            if (code == PCTL_EPSON_QUERY || code == PCTL_EPSON_READER)
                return port_epson_control(p, code, arg);
            return pio_base_control(p, handle, code, arg);
        };
        return o;
    }();
    return ops;
}

// The same printer behind an IEEE 1284.4 session: channels opened by code, the reply read from
// the channel (nothing when none is scripted).
const PortOps& session_ops() {
    static const PortOps ops = [] {
        PortOps o = scripted_ops();
        // Each open gets the same handle. The argument is kept so that a test can check which
        // channel was asked for.
        o.open = [](PeripheralIO* p, int, intptr_t arg) {
            scripted(p)->open_args.push_back(arg);
            return 0x103;
        };
        // Goes through enqueue, so the record is logged and released as on a plain port. The
        // status record of a session is no start record, so nothing reaches the ring and the reply
        // comes from read alone.
        o.write = [](PeripheralIO* p, int, Buffer* record, Ticks) { return p->enqueue(record); };
        o.read = [](PeripheralIO* p, int, void* buf, size_t n, Ticks timeout) {
            ScriptedPrinter* s = scripted(p);
            if (s->reply.empty()) {
                // A silent channel has to use up its time-out in the task, or the query would end
                // without the fake clock moving.
                task_wait(0, int32_t(timeout));
                return 0;
            }
            // At most n bytes are handed out. The reply is not used up, so a later read starts
            // again at its first byte.
            size_t k = s->reply.size() < n ? s->reply.size() : n;
            memcpy(buf, s->reply.data(), k);
            return int(k);
        };
        o.close = [](PeripheralIO* p, int) { scripted(p)->closes += 1; };
        return o;
    }();
    return ops;
}

// Gives each test a fake clock and an Epson printer on port 0 that has no reader yet. A test makes
// the reader itself through PCTL_EPSON_READER, after it has set up the printer's behaviour.
class EpsonStatusTest : public PortsTest, protected FakeKernelClock {
  protected:
    void SetUp() override {
        PortsTest::SetUp();
        install_fake_clock(1000);
        epson_status_install();
        epson_cache_policies().clear(); // the printer is asked
        printer_ = make_printer(0, "MFG:EPSON;CMD:ESCPL2,BDC,D4;MDL:SC-P400;");
    }
    void TearDown() override {
        for (ScriptedPrinter* p : printers_) {
            // The reader is dropped while its port still exists; only then is the port taken down
            // and its memory freed.
            port_epson_drop(p);
            pio_destroy(p);
            delete p;
        }
        // The list holds pointers to policies that tests added, so it must not carry over into the
        // next test.
        epson_cache_policies().clear();
        remove_fake_clock();
        PortsTest::TearDown();
    }

    // printers_ owns the result until TearDown. An index may be used again: the newest printer
    // becomes the active one of that port, and the earlier one stays allocated until the end of
    // the test.
    ScriptedPrinter* make_printer(int index, const char* id) {
        auto* p = new ScriptedPrinter();
        pio_construct(p, index, index, "usb");
        p->kind = PORT_KIND_USB;
        p->ops = &scripted_ops();
        p->connected = 1;
        // A device ID starts with a two-byte length, high byte first, that counts itself. The 40
        // characters of the default printer give 0 and 42. The high byte is fixed at 0, so an ID
        // may have at most 253 characters.
        std::string reply = std::string(1, '\0') + char(strlen(id) + 2) + id;
        device_id_store(p, reinterpret_cast<const uint8_t*>(reply.data()), reply.size());
        scan_device_id(p);
        port_set_active(index, p);
        port_set_physical(index, p);
        printers_.push_back(p);
        return p;
    }

    // Runs fn in a task, moving the fake clock a tick at a time until it ends (with `meanwhile`
    // called before each tick); the ticks taken.
    using Meanwhile = std::function<void(int tick)>;
    // The task gets the address of fn, which lives in this frame along with done, so the body has
    // to end before this function returns. A body that hangs is given up after 20000 ticks and
    // fails the test.
    Ticks in_task(const std::function<void()>& body, const Meanwhile& meanwhile = nullptr) {
        bool done = false;
        std::function<void()> fn = [&] {
            body();
            done = true;
        };
        Ticks start = now;
        EXPECT_GE(spawn(&fn), 0);
        // Runs the task up to its first wait before the clock moves, so a body that never waits
        // takes 0 ticks.
        run_ready();
        for (int i = 0; i < 20000 && !done; ++i) {
            if (meanwhile) meanwhile(i);
            advance(1);
        }
        EXPECT_TRUE(done);
        return now - start;
    }

    // Control code 5 on a port in a task: the answer, or "<failed>".
    std::string query(PeripheralIO* p, Ticks* took = nullptr,
                      const Meanwhile& meanwhile = nullptr) {
        // The query is made inside a task because only there can it wait for the printer; the main
        // loop gets the cached answer, as MainLoopCallAnswersFromTheCacheWithoutWaiting shows.
        std::string answer;
        Ticks t = in_task([&] { answer = query_here(p); }, meanwhile);
        if (took) *took = t;
        return answer;
    }
    // Runs in the context of its caller: a task when called through query, the main loop when a
    // test calls it directly.
    static std::string query_here(PeripheralIO* p) {
        uint8_t bytes[512];
        Buffer out{};
        // The buffer lies over a local array and is never released, so the answer is copied out
        // before returning.
        out.data = out.base = bytes;
        out.size = sizeof bytes;
        if (p->control(0, PCTL_EPSON_QUERY, reinterpret_cast<intptr_t>(&out)) != 0)
            return "<failed>";
        return std::string(reinterpret_cast<char*>(bytes), size_t(out.length));
    }

    ScriptedPrinter* printer_ = nullptr;
    std::vector<ScriptedPrinter*> printers_;
};

// ---- Records ---------------------------------------------------------------------------------

TEST(EpsonRecords, AreExactlyTheBytesThePrinterExpects) {
    const std::string esc = "\x1b";
    // Pieces with NUL bytes carry explicit lengths, or they would end early. The total is 3 + 3 +
    // 7 for the opening, 6 each for ST and SM, and 4 for the end, which makes 29.
    std::string bdc_start = esc + "(R" + std::string("\x08\x00\x00", 3) + "REMOTE1" + "ST" +
                            std::string("\x02\x00\x00\x01", 4) + "SM" +
                            std::string("\x02\x00\x00\x02", 4) + esc + std::string(3, '\0');
    // Has no SM part, which makes it 6 bytes shorter than the start record: 23.
    std::string bdc_stop = esc + "(R" + std::string("\x08\x00\x00", 3) + "REMOTE1" + "ST" +
                           std::string("\x02\x00\x00\x00", 4) + esc + std::string(3, '\0');
    EXPECT_EQ(str(epson_bdc_start()), bdc_start);
    EXPECT_EQ(epson_bdc_start().length, 29u);
    EXPECT_EQ(str(epson_bdc_stop()), bdc_stop);
    EXPECT_EQ(epson_bdc_stop().length, 23u);
    EXPECT_EQ(str(epson_ejl_start()), esc + "\x01@EJL REQUEST STATUS = 2 \r\n");
    EXPECT_EQ(str(epson_ejl_stop()), esc + "\x01@EJL REQUEST STATUS = 0 \r\n");
    EXPECT_EQ(epson_ejl_start().length, 28u);
    EXPECT_EQ(epson_ejl_stop().length, 28u);
    EXPECT_EQ(str(epson_dot4_status()), std::string("st\x01\x00\x01", 5));
    EXPECT_EQ(std::string(EPSON_UNKNOWN_STATUS, EPSON_UNKNOWN_LENGTH), kUnknown);
    EXPECT_EQ(kUnknown.size(), 39u);
}

// ---- Reply scanners --------------------------------------------------------------------------

TEST(EpsonScanners, BdcRepliesAreTakenOnlyWholeAndWhenTheyFit) {
    std::string ok = bdc_reply(std::string("\x01\x02\x03\x04", 4));
    std::string big = bdc_reply(std::string(300, 'x'));
    // The largest reply that still fits the limit of 256 passed below.
    std::string full = bdc_reply(std::string(244, 'y')); // 12 + 244 = 256 bytes exactly
    // length is the expected return value, with 0 for no complete reply. start is the expected
    // offset of the reply and is compared only when one is found.
    struct Case {
        std::string name, bytes;
        size_t length, start;
    } cases[] = {
        {"whole", ok, ok.size(), 0},
        {"after noise", "zz\r\n" + ok, ok.size(), 4},
        {"marker only", "@BD", 0, 0},
        {"head cut", ok.substr(0, 11), 0, 0},
        {"data cut", ok.substr(0, ok.size() - 1), 0, 0},
        {"another BDC reply first", "@BDC PS\r\n" + ok, ok.size(), 9},
        {"length beyond the buffer", big.substr(0, 256), 0, 256 - 3},
        {"fills the buffer", full, 256, 0},
        {"oversized, then a good one", big.substr(0, 20) + ok, ok.size(), 20},
        {"nothing", "", 0, 0},
    };
    for (const Case& c : cases) {
        // 99 is none of the expected offsets, so a start that the scanner leaves unset is noticed.
        size_t start = 99;
        auto* b = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(epson_bdc_complete(b, c.bytes.size(), 256, &start), c.length) << c.name;
        if (c.length) {
            EXPECT_EQ(start, c.start) << c.name;
        }
    }
    size_t start = 0;
    auto* b = reinterpret_cast<const uint8_t*>(big.data());
    // All 312 bytes are present here, so it is the limit of 256 and not a missing byte that
    // rejects the reply.
    EXPECT_EQ(epson_bdc_complete(b, big.size(), 256, &start), 0u) << "300 data bytes never fit";
}

TEST(EpsonScanners, EjlRepliesRunFromTheMarkerThroughTheLineEnd) {
    // start counts even when no reply is complete. A marker without its line end is kept, so "@EJL
    // ST\r" gives 0, while text without a marker gives its full size, 11, as nothing in it can
    // begin a reply.
    struct Case {
        std::string bytes;
        size_t length, start;
    } cases[] = {
        {"@EJL STATUS CODE=10001\r\n", 24, 0},
        {"\x1b\x01junk@EJL ST\r\nrest", 9, 6},
        {"@EJL ST\r", 0, 0},
        {"no marker\r\n", 0, 11},
    };
    for (const Case& c : cases) {
        size_t start = 99;
        auto* b = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(epson_ejl_complete(b, c.bytes.size(), &start), c.length) << c.bytes;
        EXPECT_EQ(start, c.start) << c.bytes;
    }
}

TEST(EpsonAlerts, StatusCodesPickTheTableRow) {
    // A first number of 5 gives row 0 whatever the others are. Otherwise the second number picks
    // the row, and values without a row of their own, such as 1, 8, 13 or 254, share row 12. Only
    // at 255 does high matter: 0, 1 and 2 give rows 13 to 15, and 0xFFFF gives row 16.
    struct Case {
        int first, second, high, row;
    } cases[] = {
        {5, 0, 0, 0},    {5, 255, 0xFFFF, 0},  {5, 9, 7, 0},    {0, 0, 0, 1},
        {0, 1, 0, 12},   {0, 2, 0, 2},         {0, 7, 0, 7},    {0, 8, 0, 12},
        {0, 9, 0, 8},    {0, 12, 0, 11},       {0, 13, 0, 12},  {0, 255, 0, 13},
        {0, 255, 1, 14}, {0, 255, 0xFFFF, 16}, {0, 255, 2, 15}, {4, 254, 0, 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(epson_status_code(c.first, c.second, c.high), c.row)
            << c.first << "," << c.second << "," << c.high;
    EXPECT_STREQ(epson_alert(2).description, "Close top cover");
    EXPECT_EQ(epson_alert(6).code, 808);
    EXPECT_EQ(epson_alert(13).severity, 4);
    EXPECT_STREQ(epson_alert(16).description, "");
    EXPECT_STREQ(epson_alert(99).description, ""); // out of the table: the empty row
}

// ---- Readers and queries ---------------------------------------------------------------------

TEST_F(EpsonStatusTest, ReaderModeFollowsTheCommandSet) {
    // BDC wins when a printer offers both languages. An Epson printer with neither still gets a
    // reader, but one without a port.
    struct Case {
        const char* id;
        int32_t mode;
    } cases[] = {
        {"MFG:EPSON;CMD:ESCPL2,BDC;MDL:A;", EPSON_MODE_BDC},
        {"MFG:EPSON;CMD:EJL,ESCPAGE;MDL:B;", EPSON_MODE_EJL},
        {"MFG:EPSON;CMD:EJL,BDC;MDL:C;", EPSON_MODE_BDC},
        {"MFG:EPSON;CMD:ESCP;MDL:D;", EPSON_MODE_NONE},
    };
    for (const Case& c : cases) {
        ScriptedPrinter* p = make_printer(1, c.id);
        ASSERT_EQ(p->control(0, PCTL_EPSON_READER, 0), 0) << c.id;
        ASSERT_NE(p->epson, nullptr);
        EXPECT_EQ(p->epson->mode, c.mode) << c.id;
        EXPECT_EQ(p->epson->port, c.mode ? p : nullptr) << c.id;
        EXPECT_EQ(p->epson->cache.size, 512) << c.id;
    }
    // For another maker the request itself fails and no reader is attached.
    ScriptedPrinter* other = make_printer(2, "MFG:Hewlett-Packard;CMD:PJL,PCL;MDL:X;");
    EXPECT_EQ(other->control(0, PCTL_EPSON_READER, 0), -1);
    EXPECT_EQ(other->epson, nullptr);
}

// Without a status language the query fails outright; the fixed answer is only for printers that
// could have been asked.
TEST_F(EpsonStatusTest, ModeNoneNeverTouchesThePort) {
    ScriptedPrinter* p = make_printer(1, "MFG:EPSON;CMD:ESCP;MDL:D;");
    p->control(0, PCTL_EPSON_READER, 0);
    EXPECT_EQ(query(p), "<failed>");
    EXPECT_TRUE(p->written.empty());
}

TEST_F(EpsonStatusTest, BdcReplyIsAnsweredKeptAndRemoteModeLeft) {
    std::string reply = bdc_reply(std::string("\x01\x06\x02\x00\x04", 5));
    // The scanner has to skip the leading noise, which must reach neither the answer nor the
    // cache.
    printer_->reply = "noise" + reply;
    printer_->control(0, PCTL_EPSON_READER, 0);
    EXPECT_EQ(query(printer_), reply);
    ASSERT_EQ(printer_->written.size(), 2u);
    EXPECT_EQ(printer_->written[0], str(epson_bdc_start()));
    // The stop record has to follow the answer, or the printer would stay in remote mode and take
    // later job data in the wrong state.
    EXPECT_EQ(printer_->written[1], str(epson_bdc_stop()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(printer_->epson->cache.data),
                          size_t(printer_->epson->cache.length)),
              reply);
    EXPECT_EQ(printer_->owner_task, -1); // the port is given back
}

TEST_F(EpsonStatusTest, EjlReplyEndsAtItsLineEnd) {
    ScriptedPrinter* p = make_printer(1, "MFG:EPSON;CMD:EJL,ESCPAGE;MDL:B;");
    // The text after the first line end belongs to no complete reply and must not be handed out.
    p->reply = "@EJL STATUS CODE=10001 ONLINE=TRUE\r\n@EJL more";
    p->control(0, PCTL_EPSON_READER, 0);
    EXPECT_EQ(query(p), "@EJL STATUS CODE=10001 ONLINE=TRUE\r\n");
    ASSERT_EQ(p->written.size(), 2u);
    EXPECT_EQ(p->written[1], str(epson_ejl_stop()));
}

// The printer is asked once and not again while the query waits, and no stop record follows when
// nothing came back.
TEST_F(EpsonStatusTest, SilentPrinterGetsTheFixedAnswerAfterTheTimeOut) {
    printer_->control(0, PCTL_EPSON_READER, 0);
    Ticks took = 0;
    EXPECT_EQ(query(printer_, &took), kUnknown);
    EXPECT_GE(took, EPSON_REPLY_TICKS);
    // Leaves 20 ticks for the steps around the wait itself.
    EXPECT_LT(took, EPSON_REPLY_TICKS + 20);
    EXPECT_EQ(printer_->written, std::vector<std::string>{str(epson_bdc_start())});
}

// A reply that is too long counts as no reply: the query waits out its whole time and gives the
// fixed answer, not a cut one.
TEST_F(EpsonStatusTest, OversizedReplyIsNeverTaken) {
    printer_->reply = bdc_reply(std::string(300, 'x'));
    printer_->control(0, PCTL_EPSON_READER, 0);
    Ticks took = 0;
    EXPECT_EQ(query(printer_, &took), kUnknown);
    EXPECT_GE(took, EPSON_REPLY_TICKS);
}

// With no cache policy each query asks anew, so the time-out of the second one has to win over the
// good answer kept from the first.
TEST_F(EpsonStatusTest, PrinterThatFallsSilentNoLongerShowsItsOldState) {
    std::string reply = bdc_reply("ST:04;");
    printer_->reply = reply;
    printer_->control(0, PCTL_EPSON_READER, 0);
    EXPECT_EQ(query(printer_), reply);
    printer_->reply.clear();
    EXPECT_EQ(query(printer_), kUnknown);
}

// The printer never saw the request, so the query must not go on to wait for a reply as well.
TEST_F(EpsonStatusTest, RefusedStartRecordGivesTheFixedAnswer) {
    printer_->refuse_writes = true;
    printer_->control(0, PCTL_EPSON_READER, 0);
    Ticks took = 0;
    EXPECT_EQ(query(printer_, &took), kUnknown);
    EXPECT_LE(took, EPSON_WRITE_TICKS + 5); // the write waits only so long
}

TEST_F(EpsonStatusTest, BusyPortAnswersFromTheCacheWithoutWriting) {
    std::string reply = bdc_reply("ST:04;");
    printer_->reply = reply;
    printer_->control(0, PCTL_EPSON_READER, 0);
    EXPECT_EQ(query(printer_), reply);
    printer_->written.clear();
    // Any value other than -1 marks the port as taken. It is set only after the first query, which
    // needed the port free to fill the cache.
    printer_->owner_task = 7; // a job holds the port
    EXPECT_EQ(query(printer_), reply);
    EXPECT_TRUE(printer_->written.empty());
    // Given back by hand, as there is no real task 7 to do it.
    printer_->owner_task = -1;
}

TEST_F(EpsonStatusTest, FaultyPrinterShowsAnErrorNotItsLastAnswer) {
    printer_->reply = bdc_reply("ST:04;");
    printer_->control(0, PCTL_EPSON_READER, 0);
    // Fills the cache, so that an old good answer is there to be shown wrongly.
    query(printer_);
    printer_->written.clear();
    // Each bit is tried alone. The printer would still reply correctly if asked, so the empty log
    // shows that the status word is looked at before anything is sent.
    for (int32_t bit : {0x1, 0x100, 0x200, 0x4000, 0x8000}) {
        printer_->word = bit;
        EXPECT_EQ(query(printer_), kUnknown) << bit;
        EXPECT_TRUE(printer_->written.empty()) << bit;
    }
}

TEST_F(EpsonStatusTest, CacheSettingAsksOnlyOnceAfterAReaderIsMade) {
    // Static because the list keeps a pointer to it, which has to stay valid until TearDown clears
    // the list.
    static EpsonCachePolicy kept_first;
    kept_first.kept_first = [] { return true; };
    epson_cache_policies().add(&kept_first);
    std::string reply = bdc_reply("ST:04;");
    printer_->reply = reply;
    printer_->control(0, PCTL_EPSON_READER, 0);
    EXPECT_EQ(query(printer_), reply);
    EXPECT_EQ(query(printer_), reply);
    EXPECT_EQ(query(printer_), reply);
    EXPECT_EQ(printer_->written.size(), 2u); // one start and one stop record
    // Making the reader anew discards the kept answer, so the next query asks once more and the
    // log grows from two records to four.
    printer_->control(0, PCTL_EPSON_READER, 0);
    query(printer_);
    EXPECT_EQ(printer_->written.size(), 4u);
}

// The main loop cannot wait, so it gets what the cache holds, or the fixed answer as long as no
// task has filled it.
TEST_F(EpsonStatusTest, MainLoopCallAnswersFromTheCacheWithoutWaiting) {
    printer_->reply = bdc_reply("ST:04;");
    printer_->control(0, PCTL_EPSON_READER, 0);
    EXPECT_EQ(query_here(printer_), kUnknown); // nothing kept yet, nothing asked
    EXPECT_TRUE(printer_->written.empty());
    query(printer_);
    printer_->written.clear();
    EXPECT_EQ(query_here(printer_), printer_->reply);
    EXPECT_TRUE(printer_->written.empty());
}

// The two readers differ in mode and reply, so any state shared between ports would show up in the
// wrong answer.
TEST_F(EpsonStatusTest, EveryPortKeepsItsOwnReader) {
    ScriptedPrinter* second = make_printer(1, "MFG:EPSON;CMD:EJL;MDL:B;");
    second->reply = "@EJL SECOND\r\n";
    printer_->reply = bdc_reply("FIRST");
    printer_->control(0, PCTL_EPSON_READER, 0);
    second->control(0, PCTL_EPSON_READER, 0);
    EXPECT_NE(printer_->epson, second->epson);
    EXPECT_EQ(query(printer_), bdc_reply("FIRST"));
    EXPECT_EQ(query(second), "@EJL SECOND\r\n");
    // Dropping one reader must leave the other able to ask and answer.
    port_epson_drop(second);
    EXPECT_EQ(query(printer_), bdc_reply("FIRST"));
}

TEST_F(EpsonStatusTest, SessionAsksOnItsControlChannel) {
    ScriptedPrinter* p = make_printer(1, "MFG:EPSON;CMD:ESCPL2,BDC,D4;MDL:A;");
    p->kind = PORT_KIND_DOT4;
    // Set after make_printer, which installs the plain operations.
    p->ops = &session_ops();
    p->reply = "@BDC ST2\r\n\x02\x00ok";
    p->control(0, PCTL_EPSON_READER, 0);
    EXPECT_EQ(query(p), p->reply);
    // One open, one record and one close: the channel is held only for the length of a query, and
    // the BDC start and stop records are not used.
    EXPECT_EQ(p->open_args, std::vector<intptr_t>{0x87});
    EXPECT_EQ(p->written, std::vector<std::string>{str(epson_dot4_status())});
    EXPECT_EQ(p->closes, 1);
    // A session printer that stays silent: the fixed answer after the channel's time-out.
    p->reply.clear();
    Ticks took = 0;
    EXPECT_EQ(query(p, &took), kUnknown);
    EXPECT_GE(took, EPSON_DOT4_TICKS);
    // The channel has to be closed after a time-out too, or each silent query would leave one
    // open.
    EXPECT_EQ(p->closes, 2);
}

// The port loses its reader at once, while the query still uses it. The query must notice this
// when it wakes, not touch the port's reader pointer, and end with the fixed answer.
TEST_F(EpsonStatusTest, ReaderDroppedDuringAQueryIsFreedByIt) {
    printer_->control(0, PCTL_EPSON_READER, 0);
    // The printer goes away while the query waits for its answer.
    auto unplug = [&](int tick) {
        // Called from outside the task between two ticks, when the query is in its wait.
        if (tick == 10) port_epson_drop(printer_);
    };
    EXPECT_EQ(query(printer_, nullptr, unplug), kUnknown);
    EXPECT_EQ(printer_->epson, nullptr);
}

// The scripted reply stays empty, so the start record draws nothing and the bytes come only from
// piece. The 112 bytes arrive 7 at a time in ticks 0 to 15, and the query must go on collecting
// until the last piece is in.
TEST_F(EpsonStatusTest, ReplyFoundAfterItArrivesInPieces) {
    std::string reply = bdc_reply(std::string(100, 'd'));
    printer_->control(0, PCTL_EPSON_READER, 0);
    auto piece = [&](int tick) {
        size_t at = size_t(tick) * 7;
        if (at >= reply.size()) return;
        std::string bytes = reply.substr(at, 7);
        ring_append(printer_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        // The port is owned by the querying task at this point, so the dispatch wakes that task.
        receive_dispatch(printer_, printer_->owner_task);
    };
    EXPECT_EQ(query(printer_, nullptr, piece), reply);
}

// ---- SNMP ------------------------------------------------------------------------------------

class EpsonMibTest : public EpsonStatusTest {
  protected:
    // Takes the content bytes as they are, for short forms and broken identifiers that dotted
    // cannot build.
    static SnmpOid oid(std::initializer_list<uint8_t> bytes) {
        SnmpOid o;
        for (uint8_t b : bytes)
            o.content[o.length++] = b;
        return o;
    }
    // The full BER content of a dotted OID below 1.3 (every arc below 128).
    static SnmpOid dotted(std::initializer_list<uint32_t> arcs) {
        SnmpOid o;
        // 0x2B is 1 * 40 + 3, the single byte in which BER packs the first two arcs.
        o.content[o.length++] = 0x2B;
        for (uint32_t a : arcs) {
            // An arc from 128 up takes two bytes, the first with its high bit set: 1248 is 9 * 128
            // + 96 and becomes 89 60. Two bytes reach up to 16383.
            if (a >= 128) o.content[o.length++] = uint8_t(0x80 | (a >> 7));
            o.content[o.length++] = uint8_t(a & 0x7F);
        }
        return o;
    }
    // Runs in a task because reading the status may have to wait for the printer. A failed get may
    // leave v as it was, so the result is checked before the value.
    int get(const SnmpOid& o, SnmpValue* v) {
        int result = -1;
        in_task([&] { result = epson_status_parse(&o, v, 0); });
        return result;
    }
    static std::string text(const SnmpValue& v) {
        return std::string(reinterpret_cast<const char*>(v.bytes), size_t(v.length));
    }
};

TEST_F(EpsonMibTest, EnterpriseObjectsGiveDeviceIdModelAndStatus) {
    printer_->reply = bdc_reply("ST:04;ER:00;");
    printer_->control(0, PCTL_EPSON_READER, 0);
    SnmpValue v;
    ASSERT_EQ(get(dotted({6, 1, 4, 1, 1248, 1, 2, 2, 1, 1, 1, 1, 1}), &v), 0);
    EXPECT_EQ(v.type, SNMP_T_OCTETS);
    EXPECT_EQ(text(v), "MFG:EPSON;CMD:ESCPL2,BDC,D4;MDL:SC-P400;");
    // Arcs 2 and 3 both give the model name.
    for (uint32_t k : {2u, 3u}) {
        ASSERT_EQ(get(dotted({6, 1, 4, 1, 1248, 1, 2, 2, 1, 1, 1, k, 1}), &v), 0);
        EXPECT_EQ(text(v), "SC-P400");
    }
    ASSERT_EQ(get(dotted({6, 1, 4, 1, 1248, 1, 2, 2, 1, 1, 1, 4, 1}), &v), 0);
    EXPECT_EQ(text(v), printer_->reply);
    // Arc 4 is the last one answered, so 5 must give an error and not an empty value.
    EXPECT_EQ(get(dotted({6, 1, 4, 1, 1248, 1, 2, 2, 1, 1, 1, 5, 1}), &v), SNMP_NO_SUCH_NAME);
}

// The printer is there but no reader was made, so there is no status to give.
TEST_F(EpsonMibTest, StatusObjectFailsWithoutAReader) {
    SnmpValue v;
    EXPECT_EQ(get(dotted({6, 1, 4, 1, 1248, 1, 2, 2, 1, 1, 1, 4, 1}), &v), SNMP_NO_SUCH_NAME);
}

TEST_F(EpsonMibTest, HostResourcesFollowTheStatusNumbers) {
    // b0 ST, b1 ER, b2 second WR, b3 first WR.
    struct Case {
        // Each row is one status word, with b0 the lowest byte: 0x00000600 is ST 0 with ER 6, and
        // 0x00010004 is ST 4 with the warnings 0 and 1. The error byte counts from its high bit,
        // so 0x42 is no paper (0x40) plus offline (0x02), and 0x0A is door open plus offline.
        uint32_t word;
        int32_t device, printer;
        uint8_t errors;
    } cases[] = {
        {0xFFFF0004, 2, 3, 0x00}, // idle, no warning
        {0x00000004, 3, 3, 0x00}, // idle with a warning
        {0x00000005, 5, 1, 0x02}, // paused
        {0x00000100, 3, 4, 0x00}, // error 1: printing
        {0x00000600, 5, 1, 0x42}, // paper out
        {0x00000200, 5, 1, 0x0A}, // cover open
        {0x00010004, 3, 3, 0x80}, // WR 0,1: low paper
    };
    for (const Case& c : cases) {
        // No reader is made here, as the numbers come straight from control code 200. 0xFFFF0004
        // turns negative in the cast but is not -1, so it is still answered.
        printer_->status_numbers = int32_t(c.word);
        SnmpValue v;
        ASSERT_EQ(get(dotted({6, 1, 2, 1, 25, 3, 2, 1, 5, 1}), &v), 0);
        EXPECT_EQ(int32_t(v.integer), c.device) << std::hex << c.word;
        ASSERT_EQ(get(dotted({6, 1, 2, 1, 25, 3, 5, 1, 1, 1}), &v), 0);
        EXPECT_EQ(int32_t(v.integer), c.printer) << std::hex << c.word;
        ASSERT_EQ(get(dotted({6, 1, 2, 1, 25, 3, 5, 1, 2, 1}), &v), 0);
        ASSERT_EQ(v.length, 1);
        EXPECT_EQ(v.bytes[0], c.errors) << std::hex << c.word;
    }
}

// Code 200 is not answered here, so the status has to come from the reader's text.
TEST_F(EpsonMibTest, UnreadableStatusIsNeverRunning) {
    printer_->control(0, PCTL_EPSON_READER, 0); // a silent printer: the fixed answer
    SnmpValue v;
    ASSERT_EQ(get(dotted({6, 1, 2, 1, 25, 3, 2, 1, 5, 1}), &v), 0);
    EXPECT_EQ(v.integer, 5u); // down: ST 00 with ER 08
    port_epson_drop(printer_);
    ASSERT_EQ(get(dotted({6, 1, 2, 1, 25, 3, 2, 1, 5, 1}), &v), 0);
    EXPECT_EQ(v.integer, 1u); // no reader at all: unknown
}

TEST_F(EpsonMibTest, AlertTableRowsComeFromTheStatus) {
    // ST 0 with ER 6 picks row 6, whose code 808 EpsonAlerts checks directly.
    printer_->status_numbers = 0x00000600; // ST 0, ER 6: row 6 "Supply the paper"
    SnmpValue v;
    // A row with a text expects a string; the others expect the integer in number.
    struct Case {
        uint32_t column;
        int32_t number;
        const char* text;
    } cases[] = {{2, 3, nullptr},
                 {3, 3, nullptr},
                 {4, 1, nullptr},
                 {5, -1, nullptr},
                 {6, -2, nullptr},
                 {7, 808, nullptr},
                 {8, 0, "Supply the paper"},
                 {9, 0, nullptr}};
    for (const Case& c : cases) {
        ASSERT_EQ(get(dotted({6, 1, 2, 1, 43, 18, 1, 1, c.column, 1, 1}), &v), 0) << c.column;
        if (c.text)
            EXPECT_EQ(text(v), c.text);
        else
            EXPECT_EQ(int32_t(v.integer), c.number) << c.column;
    }
    // The same row through the agent's printer-relative form (lead 2).
    ASSERT_EQ(get(oid({2, 18, 1, 1, 7, 1, 1}), &v), 0);
    // The single byte 2 stands in for the whole prefix up to arc 43, so both forms must lead to
    // the same value.
    EXPECT_EQ(v.integer, 808u);
    // Identifiers of another length are not the alert table.
    EXPECT_EQ(get(dotted({6, 1, 2, 1, 43, 18, 1, 1, 7, 1, 1, 0}), &v), SNMP_NO_SUCH_NAME);
    // 200 takes two bytes, 81 48, which makes this identifier one byte longer than the valid one
    // although it has as many arcs.
    EXPECT_EQ(get(dotted({6, 1, 2, 1, 43, 18, 1, 1, 7, 1, 200}), &v), SNMP_NO_SUCH_NAME);
}

TEST_F(EpsonMibTest, FixedObjects) {
    SnmpValue v;
    ASSERT_EQ(get(dotted({6, 1, 2, 1, 43, 15, 1, 1, 5, 1, 6}), &v), 0);
    EXPECT_EQ(text(v), "other");
    ASSERT_EQ(get(dotted({6, 1, 2, 1, 43, 10, 2, 1, 3, 1, 1}), &v), 0);
    EXPECT_EQ(v.integer, 6u);
    ASSERT_EQ(get(dotted({6, 1, 2, 1, 43, 14, 1, 1, 4, 1, 1}), &v), 0);
    EXPECT_EQ(v.integer, 5u); // code 210 not answered
    ASSERT_EQ(get(dotted({6, 1, 2, 1, 25, 3, 2, 1, 4, 1}), &v), 0);
    EXPECT_EQ(v.type, SNMP_T_OID);
    // The value is itself an identifier: 89 60 is arc 1248 again, and the closing 7 is the length
    // of the model name, whose letters follow as one arc each. With the 11 bytes here that makes
    // 18.
    const uint8_t head[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x89, 0x60, 0x01, 0x02, 0x01, 7};
    ASSERT_EQ(size_t(v.length), sizeof head + 7);
    EXPECT_EQ(memcmp(v.bytes, head, sizeof head), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(v.bytes) + sizeof head, 7), "SC-P400");
    EXPECT_EQ(get(dotted({6, 1, 2, 1, 43, 8, 2, 1, 2, 1, 1}), &v), SNMP_NO_SUCH_NAME);
    // An empty identifier has no first byte to look at and must be refused before one is read.
    EXPECT_EQ(get(oid({}), &v), SNMP_NO_SUCH_NAME);
    // The high bit of 0x86 promises another byte that is not there, so decoding has to stop at the
    // end of the content.
    EXPECT_EQ(get(oid({0x2B, 0x86}), &v), SNMP_NO_SUCH_NAME); // cut inside a sub-identifier
}

} // namespace
