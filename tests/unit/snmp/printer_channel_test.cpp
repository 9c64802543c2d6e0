// The printer-side SNMP channel: the tables loaded from the printer, the printer's traps (well
// formed, foreign, cut short, oversized), their forwarding to a trap destination, the alerts and
// counters reported to their followers, the active alerts for the status page, the requests of the
// printer and the two tasks on a port object, which sleep while the port has none with channels.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

#include "kernel/kernel.h"
#include "kernel/task_slot.h"
#include "kernel_clock.h"
#include "printing/ports/ports_internal.h"
#include "printing/ports/printer_alerts.h"
#include "snmp/mib_handlers.h"
#include "snmp/printer_channel.h"
#include "snmp_fixture.h"

namespace {

// ---- A ZELO printer behind a port object ----------------------------------------------------

// Answers the forwarded MIB operations from its own table and serves two channels from queues.
struct ZeloPort : PeripheralIO {
    // The map sorts names byte by byte, and mib_get_next relies on that being the order of the
    // names. It is for the names put in here, which differ only in arcs below 128, one octet each.
    std::map<Bytes, SnmpValue> table; // by BER content of the name
    // Kept in order of arrival; a test compares the whole list, so the order of the sets counts as
    // well as their values.
    std::vector<std::pair<Bytes, uint32_t>> sets;
    // An element may also be just a part of a message. A read never runs from one element into the
    // next, which is how a test makes a trap arrive in pieces.
    std::map<intptr_t, std::vector<Bytes>> incoming; // channel -> TLVs the printer sends
    std::vector<Bytes> written;
    std::vector<intptr_t> opened;
    // Asked anew at each call, so a test can change it while the tasks are running.
    int ready_answer = 1;
    int online_answer = 1;
};

// The cast is not checked at run time. It holds because these operations are installed only on
// ports that were built as a ZeloPort.
ZeloPort* zelo(PeripheralIO* p) {
    return static_cast<ZeloPort*>(p);
}

Bytes content(const SnmpOid* oid) {
    return Bytes(oid->content, oid->content + oid->length);
}

const PortOps& zelo_ops() {
    // Starts as a copy of the base operations, so whatever is not replaced below keeps its base
    // behaviour. It is static because the port keeps a pointer to it.
    static const PortOps ops = [] {
        PortOps o = g_base_port_ops;
        o.answers_mib = [](PeripheralIO*) { return 1; };
        o.mib_get = [](PeripheralIO* p, MibRequest* r) {
            auto it = zelo(p)->table.find(content(r->oid));
            // The casts make both returns the same type, int, as the deduced return type of the
            // lambda requires.
            if (it == zelo(p)->table.end()) return int(SNMP_NO_SUCH_NAME);
            *r->value = it->second;
            return int(SNMP_NO_ERROR);
        };
        o.mib_get_next = [](PeripheralIO* p, MibRequest* r) {
            // The request's name is question and answer in one: the asked name is taken out here
            // and the found one is written over it below.
            Bytes asked = content(r->oid);
            for (auto& [name, value] : zelo(p)->table) {
                // Passes over everything up to and including the asked name. The first name left
                // is the successor only because the map is walked in rising order. The asked name
                // need not exist in the table.
                if (mib_oid_compare(name.data(), name.size(), asked.data(), asked.size()) <= 0)
                    continue;
                r->oid->length = uint8_t(name.size());
                memcpy(r->oid->content, name.data(), name.size());
                *r->value = value;
                return int(SNMP_NO_ERROR);
            }
            return int(SNMP_NO_SUCH_NAME);
        };
        o.mib_set = [](PeripheralIO* p, MibRequest* r) {
            // Records the set and accepts it without touching the table, so a later get still
            // answers the old value.
            zelo(p)->sets.push_back({content(r->oid), r->value->integer});
            return int(SNMP_NO_ERROR);
        };
        o.ready = [](PeripheralIO* p, int, intptr_t) { return zelo(p)->ready_answer; };
        o.online = [](PeripheralIO* p) { return zelo(p)->online_answer; };
        // The channel number doubles as the handle, which lets the read operation find its queue
        // from the handle alone.
        o.open = [](PeripheralIO* p, int, intptr_t channel) {
            zelo(p)->opened.push_back(channel);
            return int(channel);
        };
        o.close = [](PeripheralIO*, int) {};
        o.read = [](PeripheralIO* p, int handle, void* buf, size_t n, Ticks timeout) {
            auto& queue = zelo(p)->incoming[handle];
            if (queue.empty()) {
                // Sleeps for the whole time-out rather than returning at once, so a task that
                // keeps reading an empty channel lets the others run in between.
                task_wait(0, int32_t(timeout)); // nothing came within the time-out
                return 0;
            }
            Bytes& front = queue.front();
            // Gives at most what is left of the first piece, even if more was asked for and
            // another piece is queued. The caller has to read again for the rest.
            size_t k = std::min(n, front.size());
            memcpy(buf, front.data(), k);
            front.erase(front.begin(), front.begin() + ptrdiff_t(k));
            // A used-up piece has to go, or the next read would return 0 bytes for it without
            // waiting, as if the time-out had passed.
            if (front.empty()) queue.erase(queue.begin());
            return int(k);
        };
        o.write = [](PeripheralIO* p, int, Buffer* record, Ticks) {
            // The bytes are copied before the record is released, because the tests look at them
            // long afterwards. The record belongs to this operation once it is called, so every
            // write has to release it.
            zelo(p)->written.emplace_back(record->data, record->data + record->length);
            buffer_release(record);
            return 1;
        };
        return o;
    }();
    return ops;
}

// ---- Encoding helpers -------------------------------------------------------------------------

std::string cell(int table, int column, int row) {
    // For example, cell(1, 2, 5) is 1.3.6.1.4.1.9157.4.1.1.1.2.5: table 1, column 2, row 5. Table
    // 1 holds the alerts and table 2 the counters.
    return "1.3.6.1.4.1.9157.4." + std::to_string(table) + ".1.1." + std::to_string(column) + "." +
           std::to_string(row);
}

SnmpValue number(uint32_t n) {
    SnmpValue v;
    v.type = SNMP_T_INTEGER;
    v.length = 4;
    v.integer = n;
    return v;
}

SnmpValue text(const std::string& s) {
    SnmpValue v;
    v.type = SNMP_T_OCTETS;
    v.length = int16_t(s.size());
    memcpy(v.bytes, s.data(), s.size());
    // The terminator comes after the counted bytes, so the text must be at least one byte shorter
    // than the array.
    v.bytes[s.size()] = 0;
    return v;
}

// The value comes in already encoded, so a request can pass the NULL value 05 00 and a trap an
// integer or a text.
Bytes varbind(const std::string& name, const Bytes& value) {
    return tlv(0x30, cat({tlv(SNMP_T_OID, oid_bytes(name.c_str())), value}));
}

// The fields stand in the order of an SNMPv1 Trap-PDU: enterprise, agent address, generic,
// specific, time stamp, varbinds. Agent address and time stamp are NULL here unless a test gives
// an agent address, which makes the trap one that is not taken.
Bytes trap(const char* enterprise, int generic, int specific, const Bytes& list,
           const Bytes& agent = {0x05, 0x00}) {
    return tlv(SNMP_PDU_TRAP, cat({tlv(SNMP_T_OID, oid_bytes(enterprise)), agent, integer(generic),
                                   integer(specific), Bytes{0x05, 0x00}, tlv(0x30, list)}));
}

// Alert 5 present with its description, as a printer sends it.
Bytes alert_list(int row = 5, const std::string& description = "Paper jam in tray 2") {
    return cat({varbind(cell(1, 1, row), integer(row)), varbind(cell(1, 2, row), integer(1)),
                varbind(cell(1, 4, row), octets(description))});
}

class PrinterChannelTest : public SnmpTest {
  protected:
    void SetUp() override {
        SnmpTest::SetUp();
        // The kernel, the port tables, the channel's tables and the remembered task ids all
        // outlive a test, so they are emptied before the new port is entered.
        task_kernel_reset();
        port_tables_init();
        prtchan_tables_clear();
        prtchan_tasks_forget();
        // The object is built in place in memory from port_alloc, so it cannot be deleted the
        // usual way. TearDown takes it apart in steps: pio_destroy, the destructor for its maps
        // and vectors, then free.
        port_ = new (port_alloc(sizeof(ZeloPort))) ZeloPort();
        pio_construct(port_, 0, 0, "zelo");
        port_->ops = &zelo_ops();
        // The tasks serve a port only if its kind has channels and it is connected. The tests of
        // the sleeping tasks change these two fields one at a time.
        port_->kind = PORT_KIND_DOT4;
        port_->connected = 1;
        strcpy(port_->model, "ZX 100");
        strcpy(port_->manufacturer, "Halvern");
        port_set_physical(0, port_);
        port_set_active(0, port_);
        // The callbacks capture nothing, so what they want and what they were told is held in
        // static members of the fixture.
        follower_.wants_alert = [](int port, int code) {
            return port == 0 && g_wanted_alerts.count(code) > 0;
        };
        follower_.wants_counter = [](int port, int index) {
            return port == 0 && g_wanted_counters.count(index) > 0;
        };
        follower_.alert = [](const PrinterAlertReport& r) {
            // Copied into strings of its own, because the tests look at the report only after the
            // callback has returned.
            AlertSeen seen{r.port, r.code, r.present, r.text, r.subject, {}};
            // A code without a text is one that is not present, so the map ends up holding the
            // present alerts only.
            for (int code = 0; code < PRINTER_ALERT_CODES; ++code)
                if (r.present_texts[code]) seen.present_texts[code] = r.present_texts[code];
            g_alerts_seen.push_back(seen);
        };
        follower_.counter = [](const PrinterCounterReport& r) {
            g_counters_seen.push_back({r.port, r.index, r.value, r.name, r.unit, r.subject});
        };
        printer_alert_follower_add(&follower_);
        // Being static, these still hold what the previous test left in them.
        g_wanted_alerts.clear();
        g_wanted_counters.clear();
        g_alerts_seen.clear();
        g_counters_seen.clear();
    }
    void TearDown() override {
        // The tasks go first because they use the port. The port then leaves the tables before it
        // is destroyed, and the follower is taken off the list before the fixture that contains it
        // disappears.
        task_kernel_reset();
        prtchan_tasks_forget();
        mib_subtree_enable(MIB_PRINTER_SUBSET, false);
        port_tables_init();
        printer_alert_followers_clear();
        pio_destroy(port_);
        port_->~ZeloPort();
        free(port_);
        prtchan_tables_clear();
        SnmpTest::TearDown();
    }
    void put(const std::string& name, const SnmpValue& value) {
        port_->table[oid_bytes(name.c_str())] = value;
    }
    // A failed assertion here returns from this helper only; the calling test carries on with the
    // parameter unset.
    static void set(const char* name, const char* value) {
        ASSERT_EQ(params_set(name, value), 0) << name;
    }

    // What the follower of the port's alerts and counters wants and was told.
    struct AlertSeen {
        int port, code;
        bool present;
        std::string text, subject;
        std::map<int, std::string> present_texts;
    };
    struct CounterSeen {
        int port, index;
        uint32_t value;
        std::string name, unit, subject;
    };
    static std::set<int> g_wanted_alerts, g_wanted_counters;
    static std::vector<AlertSeen> g_alerts_seen;
    static std::vector<CounterSeen> g_counters_seen;
    PrinterAlertFollower follower_;
    ZeloPort* port_ = nullptr;
};

std::set<int> PrinterChannelTest::g_wanted_alerts, PrinterChannelTest::g_wanted_counters;
std::vector<PrinterChannelTest::AlertSeen> PrinterChannelTest::g_alerts_seen;
std::vector<PrinterChannelTest::CounterSeen> PrinterChannelTest::g_counters_seen;

// ---- Tables -----------------------------------------------------------------------------------

TEST_F(PrinterChannelTest, AlertsLoadFromThePrinterAndTellItWhatIsWanted) {
    g_wanted_alerts = {5}; // by a follower
    set("nf1_trap_list2", "3, 17");
    // Code 5 is wanted by the follower and 17 by the trap list, 40 by nobody, and 70 lies beyond
    // the table kept here, which ends at 63.
    for (int code : {5, 17, 40, 70}) {
        put(cell(1, 1, code), number(uint32_t(code)));
        put(cell(1, 2, code), number(code == 5 ? 1 : 0));
        put(cell(1, 4, code), text("alert " + std::to_string(code)));
        put(cell(1, 5, code), number(3));
        put(cell(1, 6, code), text(code == 17 ? "Tray 17" : ""));
    }
    put(cell(2, 1, 0), number(0)); // the next table ends the walk
    prtchan_load_alerts(0);

    const PrtchanAlert* a5 = prtchan_alert(0, 5);
    EXPECT_EQ(a5->code, 5);
    EXPECT_EQ(a5->present, 1);
    EXPECT_EQ(a5->enabled, 1);
    EXPECT_EQ(a5->text, "alert 5");
    EXPECT_EQ(a5->value, 3);
    EXPECT_EQ(prtchan_alert(0, 17)->text2, "Tray 17");
    EXPECT_EQ(prtchan_alert(0, 17)->enabled, 1);
    EXPECT_EQ(prtchan_alert(0, 40)->enabled, 0);
    EXPECT_EQ(prtchan_alert(0, 40)->code, 40);
    // The first code without an entry.
    EXPECT_EQ(prtchan_alert(0, 64), nullptr);
    // Column 3 of every row set to whether it is wanted, code 70 too.
    std::vector<std::pair<Bytes, uint32_t>> wanted = {{oid_bytes(cell(1, 3, 5).c_str()), 1},
                                                      {oid_bytes(cell(1, 3, 17).c_str()), 1},
                                                      {oid_bytes(cell(1, 3, 40).c_str()), 0},
                                                      {oid_bytes(cell(1, 3, 70).c_str()), 0}};
    EXPECT_EQ(port_->sets, wanted);
}

TEST_F(PrinterChannelTest, CountersLoadRowsZeroToThree) {
    g_wanted_counters = {1};
    // Row 9 lies beyond the four counters kept here; rows 2 and 3 are ones the printer does not
    // have.
    for (int row : {0, 1, 9}) {
        put(cell(2, 1, row), number(uint32_t(row)));
        put(cell(2, 2, row), number(1000u + uint32_t(row)));
        put(cell(2, 4, row), text("Pages"));
        put(cell(2, 5, row), text("sheets"));
    }
    prtchan_load_counters(0);
    EXPECT_EQ(prtchan_counter(0, 1)->index, 1);
    EXPECT_EQ(prtchan_counter(0, 1)->value, 1001u);
    EXPECT_EQ(prtchan_counter(0, 1)->enabled, 1);
    EXPECT_EQ(prtchan_counter(0, 0)->enabled, 0);
    EXPECT_EQ(prtchan_counter(0, 1)->unit, "sheets");
    // An index of -1 marks an entry that no row was loaded into.
    EXPECT_EQ(prtchan_counter(0, 2)->index, -1);
    EXPECT_EQ(port_->sets.size(), 3u); // row 9 is told too, it has no entry
}

TEST_F(PrinterChannelTest, ActiveAlertsForTheStatusPage) {
    struct Row {
        int code;
        int present; // -1: the printer does not say at loading
        int severity;
        const char* text;
    } rows[] = {{5, 1, 3, "Paper <jam>"},
                {9, 1, 2, "Toner & low"},
                {12, 0, 3, "Cover open"},
                {20, -1, 3, "Door"},
                {30, -1, 1, "Unknown"}};
    for (const Row& r : rows) {
        put(cell(1, 1, r.code), number(uint32_t(r.code)));
        // Leaving the column out makes the printer answer that there is no such name, which is how
        // the state stays unknown after loading.
        if (r.present >= 0) put(cell(1, 2, r.code), number(uint32_t(r.present)));
        put(cell(1, 4, r.code), text(r.text));
        put(cell(1, 5, r.code), number(uint32_t(r.severity)));
    }
    prtchan_load_alerts(0);
    EXPECT_EQ(prtchan_alert(0, 20)->present_known, 0);
    put(cell(1, 2, 20), number(1)); // asked for when the page is built
    char lines[512];
    int n = prtchan_alert_lines(0, lines, sizeof lines);
    // Severity 3 is shown in red and severity 2 plain, with the markup characters of the texts
    // escaped. Alert 12 is missing because it is not present, and 30 because its state is still
    // unknown; 20 appears because its state was asked for just now.
    EXPECT_EQ(std::string(lines, size_t(n)), "<font color=\"red\"> Paper &lt;jam&gt; </font><br>"
                                             "Toner &amp; low<br>"
                                             "<font color=\"red\"> Door </font><br>");
    EXPECT_EQ(prtchan_alert(0, 20)->present_known, 1);
    EXPECT_EQ(prtchan_alert(0, 30)->present_known, 0); // the printer still does not say
    // A trap clears alert 5; none active: nothing written.
    Bytes cleared =
        trap("1.3.6.1.4.1.9157.4", 6, 3,
             cat({varbind(cell(1, 2, 5), integer(0)), varbind(cell(1, 2, 9), integer(0)),
                  varbind(cell(1, 2, 20), integer(0))}));
    ASSERT_EQ(prtchan_trap_receive(0, cleared.data(), cleared.size()), 1);
    EXPECT_EQ(prtchan_alert_lines(0, lines, sizeof lines), 0);
    // A port number outside the range gives -1, which differs from the 0 for a port with nothing
    // to show.
    EXPECT_EQ(prtchan_alert_lines(8, lines, sizeof lines), -1);
    // A small buffer is cut, never overrun.
    put(cell(1, 2, 30), number(1));
    // The trap has cleared alerts 5, 9 and 20 in the tables kept here, while the printer's own
    // table still has them present. Only a fresh load brings the lines back.
    prtchan_tables_clear();
    prtchan_load_alerts(0);
    EXPECT_LT(prtchan_alert_lines(0, lines, 10), 10);
    // Of the 10 bytes, 9 hold text and the last one the terminator.
    EXPECT_EQ(strlen(lines), 9u);
}

// ---- Traps ------------------------------------------------------------------------------------

TEST_F(PrinterChannelTest, TrapsTakenAndIgnored) {
    const char* ours = "1.3.6.1.4.1.9157.4";
    Bytes good = trap(ours, 6, 3, alert_list());
    struct Case {
        const char* what;
        Bytes message;
        // 1 means that the trap was accepted, not that it changed something: the one for code 64
        // is taken although that code has no entry.
        int taken;
    } cases[] = {
        {"alert", good, 1},
        {"counter", trap(ours, 6, 4, varbind(cell(2, 2, 1), integer(77))), 1},
        {"other enterprise", trap("1.3.6.1.4.1.9157.5", 6, 3, alert_list()), 0},
        {"enterprise below ours", trap("1.3.6.1.4.1.9157.4.1", 6, 3, alert_list()), 0},
        {"specific 5", trap(ours, 6, 5, alert_list()), 0},
        {"generic 0", trap(ours, 0, 3, alert_list()), 0},
        {"agent address set", trap(ours, 6, 3, alert_list(), {0x40, 4, 192, 0, 2, 9}), 0},
        {"not a trap", cat({Bytes{0xA2}, Bytes(good.begin() + 1, good.end())}), 0},
        {"code 64 and above", trap(ours, 6, 3, alert_list(64)), 1},
        {"varbind without value",
         trap(ours, 6, 3, tlv(0x30, tlv(6, oid_bytes(cell(1, 2, 5).c_str())))), 0},
        {"name of one arc", trap(ours, 6, 3, tlv(0x30, cat({tlv(6, {0x2B}), integer(1)}))), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty tables, so an entry found afterwards can only come from its
        // own message.
        prtchan_tables_clear();
        EXPECT_EQ(prtchan_trap_receive(0, c.message.data(), c.message.size()), c.taken);
        // The counter trap and the one for code 64 are taken as well, but neither may leave
        // anything in the alert table.
        bool alert_taken = std::string(c.what) == "alert";
        EXPECT_EQ(prtchan_alert(0, 5)->code, alert_taken ? 5 : -1);
        for (int code = 0; code < PRTCHAN_ALERTS; ++code)
            if (code != 5) {
                EXPECT_EQ(prtchan_alert(0, code)->code, -1) << code;
            }
    }
    prtchan_tables_clear();
    prtchan_trap_receive(0, good.data(), good.size());
    EXPECT_EQ(prtchan_alert(0, 5)->present, 1);
    EXPECT_EQ(prtchan_alert(0, 5)->text, "Paper jam in tray 2");
}

// A TLV whose (short-form) length says `more` bytes more than its content has.
Bytes lie(Bytes t, int more) {
    // The second octet is the whole length only below 128. For example, 05 00 with 1 more becomes
    // 05 01, which announces a byte that is not there.
    t[1] = uint8_t(t[1] + more);
    return t;
}

TEST_F(PrinterChannelTest, TruncatedAndOversizedTrapsChangeNothing) {
    const char* ours = "1.3.6.1.4.1.9157.4";
    Bytes name = tlv(SNMP_T_OID, oid_bytes(cell(1, 2, 5).c_str()));
    Bytes one = varbind(cell(1, 2, 5), integer(1));
    Bytes good = trap(ours, 6, 3, one);
    ASSERT_LT(good.size(), 128u); // every length below is one byte
    // The whole message has to be accepted first; otherwise the refusals below could have some
    // other cause.
    ASSERT_EQ(prtchan_trap_receive(0, good.data(), good.size()), 1);
    for (size_t cut = 0; cut < good.size(); ++cut) {
        SCOPED_TRACE(cut);
        prtchan_tables_clear();
        // Only the length is cut, and the rest of the trap still lies behind it in memory. Code
        // that read past the given length would find fitting bytes there and accept the message.
        EXPECT_EQ(prtchan_trap_receive(0, good.data(), cut), 0);
        EXPECT_EQ(prtchan_alert(0, 5)->present, 0);
    }
    // The content without its tag and one-octet length, to be put behind a false head. The head 84
    // 7F FF FF FF announces 2147483647 bytes, a number that can overflow when it is added to a
    // position.
    Bytes body = Bytes(good.begin() + 2, good.end());
    // In two cases, the varbind and the bytes after the list, a zero byte is added so that the
    // raised length is true again, but a byte is left over behind the last field. In the others an
    // element announces more than its content has.
    struct Case {
        const char* what;
        Bytes message;
    } cases[] = {
        {"trap", lie(good, 1)},
        {"trap, far", cat({Bytes{0xA4, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}, body})},
        {"enterprise",
         tlv(SNMP_PDU_TRAP, cat({lie(tlv(6, oid_bytes(ours)), 1), Bytes{5, 0}, integer(6),
                                 integer(3), Bytes{5, 0}, tlv(0x30, one)}))},
        {"varbind list",
         tlv(SNMP_PDU_TRAP, cat({tlv(6, oid_bytes(ours)), Bytes{5, 0}, integer(6), integer(3),
                                 Bytes{5, 0}, lie(tlv(0x30, one), 1)}))},
        {"varbind", trap(ours, 6, 3, cat({lie(one, 1), Bytes{0}}))},
        {"name", trap(ours, 6, 3, tlv(0x30, cat({lie(name, 3), integer(1)})))},
        {"name, far", trap(ours, 6, 3, tlv(0x30, cat({lie(name, 100), integer(1)})))},
        {"value", trap(ours, 6, 3, tlv(0x30, cat({name, lie(integer(1), 1)})))},
        {"text", trap(ours, 6, 3, tlv(0x30, cat({name, Bytes{0x04, 0x82, 0x01, 0x00, 'a'}})))},
        {"bytes after the list", cat({lie(good, 1), Bytes{0}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prtchan_tables_clear();
        EXPECT_EQ(prtchan_trap_receive(0, c.message.data(), c.message.size()), 0);
        EXPECT_EQ(prtchan_alert(0, 5)->present, 0);
    }
    EXPECT_EQ(prtchan_trap_receive(0, nullptr, 10), 0);
    // The same message was taken for port 0 above, so here the port number alone is the reason for
    // the refusal.
    EXPECT_EQ(prtchan_trap_receive(8, good.data(), good.size()), 0);
}

TEST_F(PrinterChannelTest, AlertGoesToTheTrapDestinationThatWantsIt) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the system picks a free one. It is read back below
    // and set as the port the traps are sent to.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    prtchan_set_trap_port(ntohs(address.sin_port));
    set("nf_trap_ip1", "127.0.0.1");
    set("nf_trap_com1", "alerts");
    set("nf_trap_ip2", "127.0.0.1");
    set("nf1_trap_list1", "4,5");
    set("nf1_trap_list2", "6");

    // Both destinations lead to this one socket but differ in the alerts they list: 4 and 5 for
    // the first, 6 for the second. A wrongly sent second trap would therefore turn up here too.
    Bytes list = alert_list();
    Bytes message = trap("1.3.6.1.4.1.9157.4", 6, 3, list);
    EXPECT_EQ(prtchan_trap_receive(0, message.data(), message.size()), 1);
    // The port is a setting that outlives the test, so it is put back before the first check that
    // could end the test early.
    prtchan_set_trap_port(162);

    uint8_t datagram[2048];
    pollfd waiting{fd, POLLIN, 0};
    // Waiting with a limit makes a missing datagram fail the test, where a plain recv would block
    // forever.
    ASSERT_EQ(poll(&waiting, 1, 2000), 1);
    ssize_t n = recv(fd, datagram, sizeof datagram, 0);
    ASSERT_GT(n, 0);
    // SNMPv1, community of destination 1, Trap-PDU of enterprise 9157, specific 3, our varbinds.
    Bytes got(datagram, datagram + n);
    Bytes head = cat({integer(0), octets("alerts")});
    ASSERT_EQ(got[0], 0x30);
    // Skips the tag and the length. With the top bit set, the low 7 bits count the length octets
    // that follow: 82 01 10 would mean 2 + 2 = 4 octets of head. Otherwise the head has 2.
    size_t at = got[1] & 0x80 ? 2 + (got[1] & 0x7F) : 2;
    EXPECT_TRUE(std::equal(head.begin(), head.end(), got.begin() + ptrdiff_t(at)));
    at += head.size();
    EXPECT_EQ(got[at], SNMP_PDU_TRAP);
    Bytes enterprise = tlv(SNMP_T_OID, oid_bytes("1.3.6.1.4.1.9157"));
    at += got[at + 1] & 0x80 ? 2 + (got[at + 1] & 0x7F) : 2;
    EXPECT_TRUE(std::equal(enterprise.begin(), enterprise.end(), got.begin() + ptrdiff_t(at)));
    Bytes tail = cat({integer(6), integer(3)});
    // Searched for rather than expected at a fixed place, because the agent address stands between
    // the enterprise and these two numbers and is not checked here.
    auto found = std::search(got.begin(), got.end(), tail.begin(), tail.end());
    EXPECT_NE(found, got.end());
    Bytes varbinds = tlv(0x30, list);
    // Compared from the back, which shows that the datagram ends with the printer's varbinds,
    // unchanged.
    EXPECT_TRUE(std::equal(varbinds.rbegin(), varbinds.rend(), got.rbegin()));
    // Destination 2 does not want alert 5: nothing more came.
    EXPECT_EQ(poll(&waiting, 1, 100), 0);
    close(fd);
}

// ---- Reports to the followers ------------------------------------------------------------------

TEST_F(PrinterChannelTest, AlertTrapsAreReportedWithThePortsPresentAlerts) {
    Bytes also = trap("1.3.6.1.4.1.9157.4", 6, 3, alert_list(9, "Toner low"));
    prtchan_trap_receive(0, also.data(), also.size());
    // The fixture's set of wanted alerts is empty here and the report still comes. What a follower
    // wants decides what the printer is told to enable, not which traps are passed on.
    ASSERT_EQ(g_alerts_seen.size(), 1u);
    // Only the report is forgotten; alert 9 stays present in the tables and has to show up among
    // the present texts of the next one.
    g_alerts_seen.clear();
    Bytes message = trap("1.3.6.1.4.1.9157.4", 6, 3, alert_list(5, "Paper jam\r\nBcc: x@y"));
    ASSERT_EQ(prtchan_trap_receive(0, message.data(), message.size()), 1);
    ASSERT_EQ(g_alerts_seen.size(), 1u);
    const AlertSeen& jam = g_alerts_seen[0];
    EXPECT_EQ(jam.port, 0);
    EXPECT_EQ(jam.code, 5);
    EXPECT_TRUE(jam.present);
    EXPECT_EQ(jam.text, "Paper jam\r\nBcc: x@y"); // as the printer sent it: the mail cleans it
    EXPECT_EQ(jam.subject, "");
    EXPECT_EQ(jam.present_texts,
              (std::map<int, std::string>{{5, "Paper jam\r\nBcc: x@y"}, {9, "Toner low"}}));
    // The second text, when the printer sets it, comes as the subject; a cleared alert.
    g_alerts_seen.clear();
    Bytes cleared = trap("1.3.6.1.4.1.9157.4", 6, 3,
                         cat({varbind(cell(1, 2, 5), integer(0)),
                              varbind(cell(1, 6, 5), octets("Tray 2\nclosed"))}));
    prtchan_trap_receive(0, cleared.data(), cleared.size());
    ASSERT_EQ(g_alerts_seen.size(), 1u);
    EXPECT_FALSE(g_alerts_seen[0].present);
    EXPECT_EQ(g_alerts_seen[0].subject, "Tray 2\nclosed");
    // This trap carried no description, so the text is the one kept from the earlier trap.
    EXPECT_EQ(g_alerts_seen[0].text, "Paper jam\r\nBcc: x@y");
    // Alert 5 has already left the present alerts by the time its own clearing is reported.
    EXPECT_EQ(g_alerts_seen[0].present_texts, (std::map<int, std::string>{{9, "Toner low"}}));
    EXPECT_TRUE(g_counters_seen.empty());
}

TEST_F(PrinterChannelTest, CounterTrapIsReportedWithItsNameAndUnit) {
    Bytes message =
        trap("1.3.6.1.4.1.9157.4", 6, 4,
             cat({varbind(cell(2, 1, 2), integer(2)), varbind(cell(2, 2, 2), integer(4711)),
                  varbind(cell(2, 4, 2), octets("Total\rpages")),
                  varbind(cell(2, 5, 2), octets("sheets"))}));
    ASSERT_EQ(prtchan_trap_receive(0, message.data(), message.size()), 1);
    ASSERT_EQ(g_counters_seen.size(), 1u);
    const CounterSeen& seen = g_counters_seen[0];
    EXPECT_EQ(seen.port, 0);
    EXPECT_EQ(seen.index, 2);
    EXPECT_EQ(seen.value, 4711u);
    // Control characters are passed on unchanged, so a follower has to deal with them itself.
    EXPECT_EQ(seen.name, "Total\rpages");
    EXPECT_EQ(seen.unit, "sheets");
    EXPECT_EQ(seen.subject, "");
    EXPECT_TRUE(g_alerts_seen.empty());
    // Without a follower the trap is still taken.
    printer_alert_followers_clear();
    EXPECT_EQ(prtchan_trap_receive(0, message.data(), message.size()), 1);
    // Still the one report from before.
    EXPECT_EQ(g_counters_seen.size(), 1u);
}

// ---- Requests of the printer ------------------------------------------------------------------

TEST_F(PrinterChannelTest, RequestsServeOnlyThePrinterSubsetWhilePanelIsOn) {
    // With the subset switched on, the panel setting alone decides between the second and the
    // third case. TearDown switches it off again.
    mib_subtree_enable(MIB_PRINTER_SUBSET, true);
    struct Case {
        const char* what;
        const char* oid;
        uint8_t panel;
        uint32_t status;
    } cases[] = {
        {"system name", "1.3.6.1.2.1.1.5.0", 1, SNMP_NO_SUCH_NAME},
        {"subset, panel on", "1.3.6.1.4.1.9157.3.9.5.0", 1, SNMP_NO_ERROR},
        {"subset, panel off", "1.3.6.1.4.1.9157.3.9.5.0", 0, SNMP_NO_SUCH_NAME},
        {"private subtree", "1.3.6.1.4.1.9157.2.1.1.0", 1, SNMP_NO_SUCH_NAME},
    };
    static SnmpMessage message;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each case; the answer depends on its value at the time of the request.
        g_params.pp[0].panel = c.panel;
        Bytes pdu = tlv(SNMP_PDU_GET, cat({integer(33), integer(0), integer(0),
                                           tlv(0x30, varbind(c.oid, {0x05, 0x00}))}));
        uint8_t out[1500];
        size_t length = 0;
        // A refused name still counts as answered: the result is 1 and the refusal stands in the
        // error status of the response.
        ASSERT_EQ(prtchan_answer(0, pdu.data(), pdu.size(), &message, out, sizeof out, &length), 1);
        // A bare GetResponse-PDU: request-id, error-status, error-index, the varbinds.
        ASSERT_GT(length, 2u);
        EXPECT_EQ(out[0], SNMP_PDU_RESPONSE);
        Bytes head = cat({integer(33), integer(int(c.status))});
        size_t at = out[1] & 0x80 ? 2 + (out[1] & 0x7F) : 2;
        EXPECT_TRUE(std::equal(head.begin(), head.end(), out + at));
        // Head and content must add up to the reported length. In the long form the third octet is
        // the whole length only after 81, so this holds for contents of up to 255 bytes.
        EXPECT_EQ(size_t(out[1] & 0x80 ? out[2] : out[1]) + at, length);
    }
    EXPECT_EQ(g_snmp_counters[SNMP_IN_GET_REQUESTS], 0u); // the printer's requests are not counted
}

// ---- The tasks ---------------------------------------------------------------------------------

void run_until(const std::function<bool()>& done) {
    // Each pass runs the timers first, so a task whose time-out has passed can already run in the
    // same pass. If the condition is never met, the assertion ends this helper and not the test
    // that called it.
    ASSERT_TRUE(run_passes_until(
        [] {
            timers_run(clock_ticks());
            task_schedule();
        },
        done, 5000));
}

TEST_F(PrinterChannelTest, TasksServeTheChannelsOfTheirPort) {
    g_params.pp[0].p1284_4 = 1;
    g_params.pp[0].panel = 1;
    mib_subtree_enable(MIB_PRINTER_SUBSET, true);
    put(cell(1, 1, 5), number(5));
    // Differs from the description in the trap below, so that the wait can tell the loaded text
    // from the one the trap brings.
    put(cell(1, 4, 5), text("Paper jam"));
    Bytes request =
        tlv(SNMP_PDU_GET, cat({integer(7), integer(0), integer(0),
                               tlv(0x30, varbind("1.3.6.1.4.1.9157.3.9.5.0", {5, 0}))}));
    port_->incoming[PRTCHAN_REQUEST_CHANNEL].push_back(request);
    Bytes alert = trap("1.3.6.1.4.1.9157.4", 6, 3, alert_list(5, "Cover open"));
    // The trap arrives in two pieces: the reader puts it together.
    port_->incoming[PRTCHAN_TRAP_CHANNEL].push_back(Bytes(alert.begin(), alert.begin() + 5));
    port_->incoming[PRTCHAN_TRAP_CHANNEL].push_back(Bytes(alert.begin() + 5, alert.end()));

    snmp_start_printer_tasks();
    EXPECT_GE(prtchan_snmpd_task_id(0), 0);
    EXPECT_GE(prtchan_trapd_task_id(0), 0);
    EXPECT_STREQ(task_name(prtchan_snmpd_task_id(0)), "ZELO SNMPD");
    EXPECT_STREQ(task_name(prtchan_trapd_task_id(0)), "zelo_trapd");
    run_until([&] { return !port_->written.empty() && prtchan_alert(0, 5)->text == "Cover open"; });
    EXPECT_EQ(port_->written[0][0], SNMP_PDU_RESPONSE);
    EXPECT_EQ(prtchan_alert(0, 5)->present, 1);
    // Comparing the whole list also shows that each channel was opened just once.
    EXPECT_EQ(port_->opened, (std::vector<intptr_t>{139, 138}));

    // The port goes: both tasks end and start their successors, which wait for a port again.
    int snmpd = prtchan_snmpd_task_id(0);
    port_->ready_answer = 0;
    // The id has to be remembered before the port goes: a different id is the sign that the old
    // task has ended.
    run_until([&] { return prtchan_snmpd_task_id(0) != snmpd; });
    // An id of -1 would also differ from the old one, so this makes sure that there really is a
    // successor.
    EXPECT_GE(prtchan_snmpd_task_id(0), 0);
}

// Without the time-out event in its mask, a waiting task can be woken only by an event that is
// sent to it. A task that no longer exists does not count as sleeping.
bool sleeps_without_timer(int id) {
    TaskSlot* slot = task_slot(id);
    return slot && slot->state == TASK_WAITING && !(slot->wait_mask & EV_TIMEOUT);
}

TEST_F(PrinterChannelTest, TasksSleepUntilThePortHasAnObjectWithChannels) {
    g_params.pp[0].p1284_4 = 1;
    port_->kind = PORT_KIND_USB; // a plain printer: nothing to serve
    snmp_start_printer_tasks();
    int snmpd = prtchan_snmpd_task_id(0);
    int trapd = prtchan_trapd_task_id(0);
    FakeKernelClock::run_ready();
    EXPECT_TRUE(sleeps_without_timer(snmpd));
    EXPECT_TRUE(sleeps_without_timer(trapd));
    port_set_active(0, nullptr); // the printer goes: they look and sleep on
    FakeKernelClock::run_ready();
    EXPECT_TRUE(sleeps_without_timer(snmpd));
    EXPECT_TRUE(port_->opened.empty());

    // A session that is connecting is left alone until the port daemon sets it again; a
    // connected one that is not ready yet is looked at in steps; once it serves, the channels
    // open.
    port_->kind = PORT_KIND_DOT4;
    port_->connected = 0;
    // Entering the port again is what wakes the tasks. The fields are therefore changed first, so
    // that the tasks find the new state when they look.
    port_set_active(0, port_);
    FakeKernelClock::run_ready();
    EXPECT_TRUE(sleeps_without_timer(snmpd));
    port_->connected = 1;
    port_->ready_answer = 0;
    port_set_active(0, port_);
    FakeKernelClock::run_ready();
    EXPECT_EQ(task_slot(snmpd)->state, TASK_WAITING);
    EXPECT_TRUE(task_slot(snmpd)->wait_mask & EV_TIMEOUT);
    // The port is not entered again this time: the tasks have to notice the change by themselves
    // at their next timed look.
    port_->ready_answer = 1;
    run_until([&] { return port_->opened.size() == 2; });

    // A session without the channels: the tasks do not ask again before the port changes.
    // Both first let the served session go (a channel read ends within a second).
    port_set_active(0, nullptr);
    // The ids are fetched in every pass because a task that loses its port ends and a successor
    // with another id takes over.
    run_until([&] {
        return sleeps_without_timer(prtchan_snmpd_task_id(0)) &&
               sleeps_without_timer(prtchan_trapd_task_id(0));
    });
    // Everything but the opening works as before. The attempt is still recorded, so the test can
    // count how often the tasks ask.
    static PortOps refusing = zelo_ops();
    refusing.open = [](PeripheralIO* p, int, intptr_t channel) {
        zelo(p)->opened.push_back(channel);
        return -1;
    };
    port_->ops = &refusing;
    // Emptied while no port is active, so that the 2 below means exactly one attempt by each task.
    port_->opened.clear();
    port_set_active(0, port_);
    run_until([&] {
        return port_->opened.size() == 2 && sleeps_without_timer(prtchan_snmpd_task_id(0)) &&
               sleeps_without_timer(prtchan_trapd_task_id(0));
    });
    // Gives the tasks another chance to run; a repeated attempt would raise the count above 2.
    FakeKernelClock::run_ready();
    EXPECT_EQ(port_->opened.size(), 2u);
}

TEST_F(PrinterChannelTest, EpsonCardNeverGetsTheTasks) {
    g_params.pp[0].p1284_4 = 1;
    port_->kind = PORT_KIND_EPSON_CARD;
    snmp_start_printer_tasks();
    int snmpd = prtchan_snmpd_task_id(0);
    int trapd = prtchan_trapd_task_id(0);
    ASSERT_GE(snmpd, 0);
    // The tasks are started for this kind as well but end on their own. Unlike after a lost port,
    // no successor may follow, so both names have to disappear.
    run_until([&] { return task_find("ZELO SNMPD") < 0 && task_find("zelo_trapd") < 0; });
    EXPECT_TRUE(port_->opened.empty());
    (void)trapd;
}

TEST_F(PrinterChannelTest, NoTasksWithout1284_4) {
    g_params.pp[0].p1284_4 = 0;
    snmp_start_printer_tasks();
    // Here nothing is started in the first place: there is no id at all, whereas the card's tasks
    // had one before they ended.
    EXPECT_EQ(prtchan_snmpd_task_id(0), -1);
    EXPECT_EQ(task_find("zelo_trapd"), -1);
}

} // namespace
