// The printer columns of status/pport.html for a printer that answers MIB requests itself:
// counter, memory, serial number and display from its values, escaped; a ZELO printer's own
// alert list in the printer port row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codecs/ber.h"
#include "pages/status_blocks.h"
#include "frame_fixture.h"
#include "web/page_table.h"
#include "web/status_pages.h"

namespace {

// BER content of an OID whose arcs after 1.3 are all below 128.
std::string oid_of(std::vector<int> arcs) {
    // BER packs the first two arcs into one byte as 40 * first + second, so 1.3 becomes 43.
    std::string content(1, static_cast<char>(40 + 3));
    // An arc below 128 is its own single byte; a larger one would need several bytes with
    // continuation bits.
    for (int a : arcs)
        content += static_cast<char>(a);
    return content;
}

// One canned MIB value. `text` is used when the type is SNMP_T_OCTETS, `number` for the other
// types.
struct Answer {
    std::string oid;
    int type;
    std::string text;
    int number;
};
// The fake printer's whole MIB, filled in SetUp() and emptied in TearDown().
std::vector<Answer> g_answers;

// Looks the requested OID up in g_answers and fills the request's value in place; the first entry
// with equal bytes wins.
int fake_mib_get(PeripheralIO*, MibRequest* request) {
    // Built with an explicit length because OID content may hold zero bytes: the memory OID ends
    // in arc 0.
    std::string asked(reinterpret_cast<const char*>(request->oid->content), request->oid->length);
    for (const Answer& a : g_answers) {
        if (a.oid != asked) continue;
        request->value->type = static_cast<uint8_t>(a.type);
        if (a.type == SNMP_T_OCTETS) {
            request->value->length = static_cast<int16_t>(a.text.size());
            // No terminating zero is written, so `length` is what marks the end of the text.
            memcpy(request->value->bytes, a.text.data(), a.text.size());
        } else {
            request->value->integer = static_cast<uint32_t>(a.number);
        }
        return 0;
    }
    return 2; // noSuchName
}

// Stands in for the yes/no port operations, answers_mib here and is_zelo in the alert test.
int yes(PeripheralIO*) {
    return 1;
}

class StatusPrinterTest : public FrameTest {
  protected:
    void SetUp() override {
        FrameTest::SetUp();
        // Starts from the base table, so operations a test does not replace keep their usual
        // behaviour.
        ops_ = g_base_port_ops;
        ops_.answers_mib = yes;
        ops_.mib_get = fake_mib_get;
        // The printer refers to ops_ itself, so a test can change an operation after SetUp() and
        // the next page() uses it.
        printer_.ops = &ops_;
        printer_.kind = PORT_KIND_USB;
        printer_.brand = 1;
        printer_.connected = 1;
        // Angle brackets in the model, serial number and display text show whether the page
        // escapes them.
        strcpy(printer_.model, "Model<1>");
        port_set_physical(0, &printer_);
        port_set_active(0, &printer_);
        g_product.printer_ports = 1;
        c.page_id = PAGE_STATUS_PPORT;
        // The entries of type SNMP_T_INTEGER with 2 and 6 are the display's size, 2 lines of 6
        // characters, which decides how the two display texts are laid out.
        g_answers = {
            {oid_of({6, 1, 2, 1, 43, 10, 2, 1, 4, 1, 1}), SNMP_T_COUNTER, "", 1234},
            {oid_of({6, 1, 2, 1, 25, 2, 2, 0}), SNMP_T_INTEGER, "", 65536},
            {oid_of({6, 1, 2, 1, 43, 5, 1, 1, 17, 1}), SNMP_T_OCTETS, "SN<7>", 0},
            {oid_of({6, 1, 2, 1, 43, 5, 1, 1, 11, 1}), SNMP_T_INTEGER, "", 2},
            {oid_of({6, 1, 2, 1, 43, 5, 1, 1, 12, 1}), SNMP_T_INTEGER, "", 6},
            {oid_of({6, 1, 2, 1, 43, 16, 5, 1, 2, 1, 1}), SNMP_T_OCTETS, "A <b>", 0},
            {oid_of({6, 1, 2, 1, 43, 16, 5, 1, 2, 1, 2}), SNMP_T_OCTETS, "READY", 0},
        };
    }
    void TearDown() override {
        // The tables were given the address of printer_, which ends with this fixture, so they are
        // set up anew while it still exists.
        port_tables_init();
        g_answers.clear();
        FrameTest::TearDown();
    }
    // The page is written to c.output and the function's result is its length, so the string is
    // cut by that and not by a terminator.
    std::string page() { return std::string(c.output, size_t(status_pport_page(c))); }

    PortOps ops_{};
    PeripheralIO printer_;
};

bool has(const std::string& page, const std::string& piece) {
    return page.find(piece) != std::string::npos;
}

TEST_F(StatusPrinterTest, ValuesOfADetectedPrinter) {
    std::string p = page();
    EXPECT_TRUE(has(p, "<TR><TD>Printer model<TD> Model&lt;1&gt;"));
    EXPECT_TRUE(has(p, "<TR><TD> <TD>  [SN&lt;7&gt;]"));
    EXPECT_TRUE(has(p, "<TR><TD>Printer memory<TD>65536 KByte"));
    EXPECT_TRUE(has(p, "<TR><TD>Printer counter<TD>1234 pages"));
    const std::string line = "<TR><TD BGCOLOR=\"#D0D0D0\" NOWRAP><FONT COLOR=\"#000000\"><tt><b>";
    // Both texts have 5 characters on a display 6 wide, so each line ends in one extra &nbsp;. The
    // blank inside "A <b>" becomes &nbsp; too.
    EXPECT_TRUE(has(p, line + "A&nbsp;&lt;b&gt;&nbsp;</tt></b></FONT></TD></TR>\n"));
    EXPECT_TRUE(has(p, line + "READY&nbsp;</tt></b></FONT></TD></TR>\n"));
}

TEST_F(StatusPrinterTest, NotConnectedShowsOnlyThePortSide) {
    // g_answers stays filled and answers_mib still says yes, so the connected flag alone must keep
    // the MIB values off the page.
    printer_.connected = 0;
    std::string p = page();
    EXPECT_TRUE(has(p, "Model&lt;1&gt;"));
    EXPECT_FALSE(has(p, "KByte"));
    EXPECT_FALSE(has(p, "pages"));
    EXPECT_FALSE(has(p, "READY"));
    EXPECT_FALSE(has(p, "SN&lt;7&gt;"));
}

std::string g_alert_lines;
// Just the sign counts: below zero means the port has no list, otherwise the length of
// g_alert_lines is returned.
int g_alert_result = 0;

// A printer whose status word is clear.
int clear_status(PeripheralIO* p, int handle, int code, intptr_t arg) {
    // Other control codes still reach the base operation, so the status word is the one thing that
    // differs.
    if (code != PCTL_STATUS_WORD) return g_base_port_ops.control(p, handle, code, arg);
    *reinterpret_cast<int32_t*>(arg) = 0;
    return 0;
}

// An empty list gives 0 and a missing one gives -1; the page must tell them apart, since an empty
// list can become "OK".
int fake_alert_lines(int port, char* buffer, size_t capacity) {
    if (port != 0) return -1;
    snprintf(buffer, capacity, "%s", g_alert_lines.c_str());
    return g_alert_result < 0 ? -1 : int(g_alert_lines.size());
}

TEST_F(StatusPrinterTest, ZeloPrinterShowsItsAlertList) {
    // Static because its address is handed to the block list, which outlives a single pass of the
    // loop.
    static StatusBlock cell;
    cell.kind = STATUS_BLOCK_PORT_ALERTS;
    cell.build_port = fake_alert_lines;
    ops_.is_zelo = yes;
    const std::string row = "<TR><TD VALIGN=TOP>Printer port<TD VALIGN=TOP>";
    struct Case {
        const char* what;
        bool writer;
        int result;
        bool status_clear;
        std::string lines;
        std::string shown;
    } cases[] = {
        {"active alerts", true, 0, false, "<font color=\"red\"> Jam </font><br>Low<br>",
         "<font color=\"red\"> Jam </font><br>Low<br>"},
        {"none active, status clear", true, 0, true, "", "OK<br>"},
        // A status word that holds an error (one that cannot be read, say) is never "OK".
        {"none active, status set", true, 0, false, "", " No select<BR><TR>"},
        {"no list for the port", true, -1, false, "", " No select<BR><TR>"},
        {"nobody keeps lists", false, 0, false, "", " No select<BR><TR>"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ops_.control = k.status_clear ? clear_status : g_base_port_ops.control;
        // Emptied before each case, so the same cell is not added twice and the last case runs
        // with no writer.
        status_blocks_clear();
        if (k.writer) status_block_add(&cell);
        g_alert_lines = k.lines;
        g_alert_result = k.result;
        std::string p = page();
        EXPECT_TRUE(has(p, row + k.shown)) << p.substr(p.find(row), 200);
    }
    // Another printer's status word (no select here) shows however the list reads.
    ops_.control = g_base_port_ops.control;
    // The last case left no cell and a result of 0, so the cell is added again below and the list
    // does read well; it is the printer's kind that keeps "Low" out of the row.
    ops_.is_zelo = g_base_port_ops.is_zelo;
    status_block_add(&cell);
    g_alert_lines = "<br>Low";
    EXPECT_TRUE(has(page(), row + " No select<BR><TR>"));
    // TearDown() does not empty the block list, so the cell is taken out here for later tests.
    status_blocks_clear();
}

} // namespace
