// The configuration pages by page id: which number a page shows, escaped values, the form's
// method and the HTTPS-only protection page.
#include <cstring>
#include <string>

#include "pages/status_blocks.h"
#include "params/param_fixture.h"
#include "printing/ports/ports.h"
#include "ui/ui.h"
#include "web/config_page.h"
#include "web/http_connection.h"
#include "web/http_server.h"
#include "web/page_table.h"

namespace {

// Builds a device from fixed product and parameter files and compares the HTML its configuration
// pages leave in c.output. SetUp() writes both files before load_device() and registers the pages
// before show() dispatches by page id. Tests that need more than parameters, such as a printer on
// a port, add it themselves and take it away again at their end.
class ConfigPages : public DeviceRoot {
  protected:
    void SetUp() override {
        DeviceRoot::SetUp();
        write_product("device_types=UC\nusb_ports_phy=1\ndefault_name=NP\n");
        // Each value is picked to be recognised on a page: sys_descr holds characters that HTML
        // must escape, lp1 and lp4 have different texts so that a page gives away its port, and
        // mask 5 is 4 + 1, so the box with value 1 must be ticked for nf3.
        write_params({{"sys_descr", "a<b>&\"c\""},
                      {"passwd", "pw"},
                      {"lp1_job_start", "one"},
                      {"lp4_job_start", "four"},
                      {"nf3_trap_mask1", "5"}});
        testing::internal::CaptureStderr();
        load_device();
        testing::internal::GetCapturedStderr();
        language_init();
        page_table_init();
        config_pages_register();
        c.reset();
        // Set after reset() so that the reset cannot undo it; the "_en" in the expected form
        // action comes from here.
        strcpy(c.language, "en");
    }
    // The id goes both into the connection and to page_dispatch(). The result is the length of the
    // output, so the string is cut by count and not by a terminator; a negative count would turn
    // into a huge size.
    std::string show(int page_id) {
        c.page_id = page_id;
        int n = page_dispatch(c, page_id);
        return std::string(c.output, static_cast<size_t>(n));
    }
    HttpConnection c;
};

bool has(const std::string& page, const std::string& piece) {
    return page.find(piece) != std::string::npos;
}

// Pairs a text the page must hold with one it must not, so a page showing the wrong port fails on
// both. Numbering differs by page: for LPRINTER and SNMP the base id and base + 1 both show port 1
// and base + 4 shows lp4, while for MAILNF the base is port 1 and base + 1 is already port 2.
TEST_F(ConfigPages, PageNumbersAndTheirFields) {
    struct Case {
        int page;
        const char* present;
        const char* absent;
    } cases[] = {
        {PAGE_CONFIG_LPRINTER, "NAME=\"lp1_job_start\" VALUE=\"one\"", "lp2_job_start"},
        {PAGE_CONFIG_LPRINTER + 1, "NAME=\"lp1_job_start\" VALUE=\"one\"", "lp2_job_start"},
        {PAGE_CONFIG_LPRINTER + 4, "NAME=\"lp4_job_start\" VALUE=\"four\"", "lp1_job_start"},
        {PAGE_CONFIG_SNMP, "name=\"nf1_trap_mask_begin\"", "nf3_trap"},
        {PAGE_CONFIG_SNMP + 1, "name=\"nf1_trap_mask_begin\"", "nf3_trap"},
        {PAGE_CONFIG_SNMP + 3, "name=\"nf3_trap_mask1\" checked value=1>", "nf1_trap"},
        {PAGE_CONFIG_MAILNF, "name=\"nf1_mailing_begin\"", "nf2_mail"},
        {PAGE_CONFIG_MAILNF + 1, "name=\"nf2_mailing_begin\"", "nf1_mail"},
        {PAGE_CONFIG_GENERAL, "VALUE=\"a&lt;b&gt;&amp;&quot;c&quot;\"", "a<b>"},
        {PAGE_CONFIG_PPRINTER, "pp1_1284_4", "USB1</th>"}, // one port: no port header
        {PAGE_CONFIG_MAIL, "METHOD=POST", "METHOD=GET>\n<TABLE"},
        {PAGE_CONFIG_TCP, "METHOD=GET", "METHOD=POST"},
    };
    for (const Case& k : cases) {
        std::string page = show(k.page);
        EXPECT_TRUE(has(page, k.present)) << k.page << " " << k.present;
        EXPECT_FALSE(has(page, k.absent)) << k.page << " " << k.absent;
        EXPECT_TRUE(has(page, "ACTION=\"/cgibin/configure_en\"")) << k.page;
    }
}

// No step here makes the connection an HTTPS one, so the page must be refused, and not even the
// name of the password field may appear in the answer.
TEST_F(ConfigPages, ProtectionOnlyOverHttps) {
    std::string page = show(PAGE_PROTECTION);
    EXPECT_TRUE(has(page, "403")) << page;
    EXPECT_TRUE(has(page, "HTTPS access is required"));
    EXPECT_FALSE(has(page, "passwd"));
}

// Port 1's printer counters by index ("" for one not in use); other ports keep none.
std::string g_counters[4];
const char* test_counter(int port, int index) {
    // The range tests stand before the lookup, so an index of 9 never reaches the array of four.
    // The returned text still belongs to g_counters and is good only until that entry is assigned
    // again.
    if (port != 0 || index < 0 || index > 3 || g_counters[index].empty()) return nullptr;
    return g_counters[index].c_str();
}

// Put into the port's operations to make the printer count as a ZELO one.
int zelo(PeripheralIO*) {
    return 1;
}

// The page-counter cells of both recipients on the mail notification page of port 1.
std::string page_counter_cells(const std::string& page) {
    const std::string start = "<tr valign=top><td>", end = "</TR>\n<TR VALIGN=TOP>";
    size_t at = page.find(start);
    if (at == std::string::npos) return "";
    at += start.size();
    // If the end mark is missing, find() gives npos and substr() runs to the end of the page, so
    // the comparison fails and prints what was there.
    return page.substr(at, page.find(end, at) - at);
}

// One recipient's cell: the switch, the label or counter select, hours and pages.
std::string counter_cell(int r, const std::string& label, const std::string& pages_label) {
    // The expected text is compared byte for byte, including the two blanks before VALUE and the
    // places without a line break. The label brings its own opening cell tag, since a plain label
    // and a counter select spell it differently.
    const std::string n = std::to_string(r);
    return "<TD><TABLE BORDER=\"0\"><TR><TD><INPUT NAME=\"nf1_mAccPCnt" + n +
           "\" TYPE=CHECKBOX  VALUE=\"on\">\n" + label +
           "<TR><TD><TD><INPUT NAME=\"nf1_mAccPCntTime" + n +
           "\" VALUE=\"0\" SIZE=4 MAXLENGTH=4> time interval (h)\n<TR><TD><TD><INPUT "
           "NAME=\"nf1_mAccPCntCnt" +
           n + "\" VALUE=\"0\" SIZE=4 MAXLENGTH=4> " + pages_label + "\n</TABLE>\n";
}

TEST_F(ConfigPages, ZeloPortChoosesThePageCounterOfItsPrinter) {
    status_blocks_clear();
    static StatusBlock keeper;
    keeper.kind = STATUS_BLOCK_PORT_ALERTS;
    keeper.counter_text = test_counter;
    status_block_add(&keeper);
    // A copy, so that changing is_zelo below touches this printer only and the shared base
    // operations keep their own.
    PortOps ops = g_base_port_ops;
    PeripheralIO printer;
    printer.ops = &ops;
    printer.kind = PORT_KIND_USB;
    printer.connected = 1;
    // Ports count from 0 here: index 0 is the port that test_counter() answers for and whose
    // settings are in nf[0].
    port_set_active(0, &printer);
    const std::string plain = "<TD>Page counter\n";
    const std::string select1 = "<td><select name=\"nf1_mAccPCntIdx1\"size=1>\n";
    const std::string select2 = "<td><select name=\"nf1_mAccPCntIdx2\"size=1>\n";
    struct Case {
        const char* what;
        bool zelo;
        std::vector<std::string> counters;
        int index1, index2;
        std::string cells;
    } cases[] = {
        {"not a ZELO port",
         false,
         {"Total", "Colour"},
         0,
         1,
         counter_cell(1, plain, "page interval") + counter_cell(2, plain, "page interval")},
        {"no counters",
         true,
         {"", "", "", ""},
         0,
         1,
         counter_cell(1, plain, "page interval") + counter_cell(2, plain, "page interval")},
        // Recipient 2's index names no counter: the first one shows, none selected.
        {"one counter",
         true,
         {"Total <all>"},
         0,
         9,
         counter_cell(1, select1 + "<option value=0 selected>Total &lt;all&gt;\n</select>\n",
                      "Total &lt;all&gt;") +
             counter_cell(2, select2 + "<option value=0 >Total &lt;all&gt;\n</select>\n",
                          "Total &lt;all&gt;")},
        // Four in use: the first three are offered; the value is the counter's index.
        {"four counters",
         true,
         {"Total", "Colour", "Mono", "Scans"},
         2,
         3,
         counter_cell(1,
                      select1 + "<option value=0 >Total\n<option value=1 >Colour\n"
                                "<option value=2 selected>Mono\n</select>\n",
                      "Mono") +
             counter_cell(2,
                          select2 + "<option value=0 >Total\n<option value=1 >Colour\n"
                                    "<option value=2 >Mono\n</select>\n",
                          "Total")},
        {"gaps in the table",
         true,
         {"", "Colour", "", "Scans"},
         3,
         1,
         counter_cell(1,
                      select1 + "<option value=1 >Colour\n<option value=3 selected>Scans\n"
                                "</select>\n",
                      "Scans") +
             counter_cell(2,
                          select2 + "<option value=1 selected>Colour\n<option value=3 >Scans\n"
                                    "</select>\n",
                          "Colour")},
    };
    // In "four counters" recipient 2 has index 3, which names Scans. Only indexes 0 to 2 are
    // offered, so no option is selected and the pages label falls back to the first counter,
    // Total. In "gaps in the table" index 3 is the second counter in use, so it is offered and
    // selected.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ops.is_zelo = k.zelo ? zelo : g_base_port_ops.is_zelo;
        // All four entries are written for each case: a shorter list is filled up with "", so no
        // counter of the case before stays in use.
        for (int i = 0; i < 4; ++i)
            g_counters[i] = i < int(k.counters.size()) ? k.counters[size_t(i)] : "";
        g_params.nf[0].mAccPCntIdx1 = uint16_t(k.index1);
        g_params.nf[0].mAccPCntIdx2 = uint16_t(k.index2);
        EXPECT_EQ(page_counter_cells(show(PAGE_CONFIG_MAILNF)), k.cells);
    }
    // The port table was given the address of printer, which ends with this test, so the tables
    // are set up anew before it goes.
    port_tables_init();
    status_blocks_clear();
}

} // namespace
