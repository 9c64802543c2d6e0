// The HTML block "Printer status information".
#include <string>
#include <vector>

#include "printer_pages_fixture.h"

namespace {

// Compares the HTML that printer_status_page() builds with exact text for three ports: a connected
// USB port, a dot4 session above a parallel port, and an empty serial port. SetUp arranges these
// ports and their parameters; each test then changes a port field, a parameter or a printer
// answer, renders again through page() and looks for the rows affected. The printer answers sit in
// page_answers(), which the ports using page_port_ops() share and the base SetUp clears, so the
// base SetUp has to run first.
class PrinterStatusPageTest : public PrinterPagesTest {
  protected:
    void SetUp() override {
        PrinterPagesTest::SetUp();
        // Port 2 is served by the placeholder, and kEmptyPort expects its state row to read
        // "disconnected".
        port_placeholder()->disconnect();
        set_device(0, "MFG:ACME;MDL:X1;CMD:PCL;", "PCL");
        port_[1].kind = PORT_KIND_DOT4;              // an IEEE 1284.4 session is the active object
        pio_construct(&parallel_, 0, 1, "parallel"); // on the parallel port below it
        parallel_.kind = PORT_KIND_LPT;
        parallel_.ops = &page_port_ops();
        // The heading follows the physical object while the state row follows the active one, so
        // kParallelPort expects "LPT2" together with "connected, dot4".
        port_set_physical(1, &parallel_);
        PpParams& usb = g_params.pp[0];
        usb.p1284_4 = 1;
        // The three ports get modes 0, 1 and 7, which the expected rows show as Bidirectional,
        // Unidirectional and unknown.
        usb.port_mode = 0;
        PpParams& lpt = g_params.pp[1];
        lpt.p1284_4 = 0;
        lpt.pjl = 1;
        lpt.ecp = 0;
        lpt.rev_imm = 1;
        // The numeric parameters all differ (5, 2, 3, 40, 41), so a row that prints its
        // neighbour's value fails the exact comparison.
        lpt.compat_poll = 5;
        lpt.strobe = 2;
        lpt.sethold = 3;
        lpt.wq_limit = 40;
        lpt.rq_limit = 41;
        // This value is shown as eight hex digits, so 0xc301 becomes 0000c301, while the limits
        // above appear in decimal.
        lpt.critical_error = 0xc301;
        lpt.port_mode = 1;
        g_params.pp[2].p1284_4 = 1;
        g_params.pp[2].port_mode = 7;
    }

    static std::string page() {
        std::vector<char> buffer(16384);
        // The string is cut at the returned length and not at the first NUL, so a wrong length
        // shows up in the comparisons.
        int length = printer_status_page(buffer.data(), buffer.size());
        return std::string(buffer.data(), size_t(length));
    }

    // SetUp hands out the address of this object, so it is a member and stays alive through the
    // test body and TearDown.
    PeripheralIO parallel_;
};

// The device ID is broken after each semicolon. This ID also ends with one, so an empty
// continuation row follows "CMD:PCL;". Of the parameters, a USB port shows just the 1284_4 switch
// and the port mode.
const char kUsbPort[] = "<TR><TH ALIGN=LEFT>USB1\n"
                        "<TR><TD>Device id:<TD>\n"
                        "MFG:ACME;\n<TR><TD><TD>MDL:X1;\n<TR><TD><TD>CMD:PCL;\n<TR><TD><TD>\n"
                        "<TR><TD>Device status:<TD>ready on 0\n"
                        "<TR><TD>Device state:<TD>connected\n"
                        "<TR><TD>Parameters:<TD>\n"
                        "<table border=\"0\" cellpadding=\"0\"><tbody valign=top>\n"
                        "<TR><TH WIDTH=150><TH WIDTH=100></TR>"
                        "<tr><td>pp1_1284_4</td><td>on</td></tr>\n"
                        "<tr><td>pp1_port_mode</td><td>Bidirectional</td></tr>\n"
                        "</tbody></TABLE>\n"
                        "<TR><TD>Sp mode(0):<TD>ASCII (0)\n";

// Names count from one and indexes from zero: port 1 is "LPT2" with parameters "pp2_", but "ready
// on 1" and "Sp mode(1)". No device ID was set for it, which leaves an empty line in that cell.
const char kParallelPort[] = "<TR><TH ALIGN=LEFT>LPT2\n"
                             "<TR><TD>Device id:<TD>\n"
                             "\n"
                             "<TR><TD>Device status:<TD>ready on 1\n"
                             "<TR><TD>Device state:<TD>connected, dot4\n"
                             "<TR><TD>Parameters:<TD>\n"
                             "<table border=\"0\" cellpadding=\"0\"><tbody valign=top>\n"
                             "<TR><TH WIDTH=150><TH WIDTH=100></TR>"
                             "<tr><td>pp2_1284_4</td><td>off</td></tr>\n"
                             "<tr><td>pp2_pjl</td><td>on</td></tr>\n"
                             "<tr><td>pp2_ecp</td><td>off</td></tr>\n"
                             "<tr><td>pp2_rev_imm</td><td>on</td></tr>\n"
                             "<tr><td>pp2_compat_poll</td><td>5</td></tr>\n"
                             "<tr><td>pp2_strobe</td><td>2</td></tr>\n"
                             "<tr><td>pp2_sethold</td><td>3</td></tr>\n"
                             "<tr><td>pp2_wq_limit</td><td>40</td></tr>\n"
                             "<tr><td>pp2_rq_limit</td><td>41</td></tr>\n"
                             "<tr><td>pp2_critical_error</td><td>0000c301</td></tr>\n"
                             "<tr><td>pp2_port_mode</td><td>Unidirectional</td></tr>\n"
                             "</tbody></TABLE>\n"
                             "<TR><TD>Sp mode(1):<TD>ASCII (0)\n";

// Nothing connected and a driver that gives no status text.
const char kEmptyPort[] = "<TR><TH ALIGN=LEFT>COM1\n"
                          "<TR><TD>Device id:<TD>\n"
                          "\n"
                          "<TR><TD>Device status:<TD>\n"
                          "<TR><TD>Device state:<TD>disconnected\n"
                          "<TR><TD>Parameters:<TD>\n"
                          "<table border=\"0\" cellpadding=\"0\"><tbody valign=top>\n"
                          "<TR><TH WIDTH=150><TH WIDTH=100></TR>"
                          "<tr><td>pp3_1284_4</td><td>on</td></tr>\n"
                          "<tr><td>pp3_port_mode</td><td>unknown</td></tr>\n"
                          "</tbody></TABLE>\n"
                          "<TR><TD>Sp mode(2):<TD>ASCII (0)\n";

const char kHead[] = "<HR><H3>Printer status information </H3>\n"
                     "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n"
                     "<TR><TH WIDTH=180><TH WIDTH=520></TR>";
const char kTail[] = "</tbody></TABLE>\n";

TEST_F(PrinterStatusPageTest, OneSectionPerPort) {
    // Comparing the complete block also fixes the order of the sections and shows that nothing
    // stands between them; the tests below mostly search for fragments.
    EXPECT_EQ(page(), std::string(kHead) + kUsbPort + kParallelPort + kEmptyPort + kTail);
}

TEST_F(PrinterStatusPageTest, DisconnectedPortSaysSo) {
    port_[0].connected = 0;
    std::string text = page();
    EXPECT_NE(text.find("<TR><TH ALIGN=LEFT>USB1\n"), std::string::npos);
    // The status text is still fetched from a disconnected port, so "ready on 0" stays and the
    // state row alone changes. Starting both searches at that text ties them to the first port.
    EXPECT_EQ(text.find("ready on 0\n<TR><TD>Device state:<TD>connected"), std::string::npos);
    EXPECT_NE(text.find("ready on 0\n<TR><TD>Device state:<TD>disconnected\n"), std::string::npos);
}

TEST_F(PrinterStatusPageTest, EpsonCardHasNo1284Row) {
    // The configured kind and the kind of the port object are changed together, so they agree
    // whichever of them a row is drawn from.
    g_port_kind[0] = PORT_KIND_EPSON_CARD;
    port_[0].kind = PORT_KIND_EPSON_CARD;
    std::string text = page();
    EXPECT_NE(text.find("<TR><TH ALIGN=LEFT>Epson Typ-B\n"), std::string::npos);
    EXPECT_EQ(text.find("pp1_1284_4"), std::string::npos);
    EXPECT_NE(text.find("<tr><td>pp1_port_mode</td><td>Bidirectional</td></tr>\n"),
              std::string::npos);
}

// A value of sp_mode and the complete row expected for it, with the number in parentheses.
struct LanguageCase {
    uint8_t sp_mode;
    const char* row;
};

TEST_F(PrinterStatusPageTest, PrinterLanguageNames) {
    // Values without a name are placed next to named ones: 2 after 1, 8 between 7 and 9, 10 after
    // 9. The value 200 shows that the byte is printed unsigned; as a signed byte it would read
    // -56.
    const LanguageCase cases[] = {
        {0, "<TR><TD>Sp mode(0):<TD>ASCII (0)\n"},
        {1, "<TR><TD>Sp mode(0):<TD>PostScript (1)\n"},
        {2, "<TR><TD>Sp mode(0):<TD>unknown (2)\n"},
        {6, "<TR><TD>Sp mode(0):<TD>DATAMAX (6)\n"},
        {7, "<TR><TD>Sp mode(0):<TD>Halvern-Z (7)\n"},
        {8, "<TR><TD>Sp mode(0):<TD>unknown (8)\n"},
        {9, "<TR><TD>Sp mode(0):<TD>EPL2 (9)\n"},
        {10, "<TR><TD>Sp mode(0):<TD>unknown (10)\n"},
        {200, "<TR><TD>Sp mode(0):<TD>unknown (200)\n"},
    };
    for (const LanguageCase& c : cases) {
        g_params.sp_mode = c.sp_mode;
        // The cast makes the failure message show a number, since a uint8_t would be streamed as a
        // character.
        EXPECT_NE(page().find(c.row), std::string::npos) << "sp_mode " << int(c.sp_mode);
    }
}

TEST_F(PrinterStatusPageTest, EpsonPrinterStatusRows) {
    // The manufacturer field is what turns the Epson rows on; the port keeps its kind and its
    // other settings.
    snprintf(port_[1].manufacturer, sizeof port_[1].manufacturer, "EPSON");
    static const char status[] = "@BDC ST2;ST:01;\x01\x7f";
    // The length is given explicitly because the answer is binary; taking 1 from sizeof drops the
    // literal's own NUL. The two last bytes, 0x01 and 0x7f, are expected as "[01][7f]".
    page_answers().epson_status = std::string(status, sizeof status - 1);
    page_answers().main_sysinfo = "card 1.0";
    std::string text = page();
    const char rows[] = "<TR><TD>Sp mode(1):<TD>ASCII (0)\n"
                        "<TR><TD>EnpcStatus:<TD>@BDC ST2;\n<TR><TD><TD>ST:01;\n<TR><TD><TD>"
                        "[01][7f]\n"
                        "<TR><TD>MainSystemInfo:<TD> card 1.0\n"
                        "<TR><TH ALIGN=LEFT>COM1\n";
    EXPECT_NE(text.find(rows), std::string::npos) << text;
    // Both capturing ports would give the same answer if asked, so a second section with these
    // rows would make the first and last match differ.
    EXPECT_EQ(text.find("EnpcStatus"), text.rfind("EnpcStatus")) << "only the Epson port";
}

TEST_F(PrinterStatusPageTest, EpsonPrinterWithoutAnswers) {
    // The name need not be exactly "EPSON" to get the rows. Both answers are empty after SetUp, so
    // the two controls return -1: the status row then says "not accessible" and the system
    // information row is left out.
    snprintf(port_[0].manufacturer, sizeof port_[0].manufacturer, "SEIKO EPSON");
    std::string text = page();
    EXPECT_NE(text.find("<TR><TD>Sp mode(0):<TD>ASCII (0)\n"
                        "<TR><TD>EnpcStatus:<TD>not accessible<TR>\n"
                        "<TR><TH ALIGN=LEFT>LPT2\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("MainSystemInfo"), std::string::npos);
}

// Texts from the printer (device ID, status text with its USB strings, Epson answers) cannot
// open markup in the page.
TEST_F(PrinterStatusPageTest, PrinterTextsAreEscaped) {
    set_device(0, "MFG:Acme<script>&\"';MDL:X<b>1;", "PCL");
    page_answers().status_text = "USB2.0:  Acme <img src=x onerror=alert(1)>, devnum: 2";
    snprintf(port_[1].manufacturer, sizeof port_[1].manufacturer, "EPSON");
    page_answers().epson_status = "<ST>;&";
    page_answers().main_sysinfo = "v1 <b>\"x\"</b>";
    std::string text = page();
    // The break after a semicolon follows the raw text: the semicolons inside "&lt;" or "&quot;"
    // start no new row, while the one that ends the MFG field does.
    EXPECT_NE(text.find("<TR><TD>Device id:<TD>\n"
                        "MFG:Acme&lt;script&gt;&amp;&quot;&#39;;\n<TR><TD><TD>"
                        "MDL:X&lt;b&gt;1;\n<TR><TD><TD>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<TR><TD>Device status:<TD>USB2.0:  Acme &lt;img src=x "
                        "onerror=alert(1)&gt;, devnum: 2\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<TR><TD>EnpcStatus:<TD>&lt;ST&gt;;\n<TR><TD><TD>&amp;\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<TR><TD>MainSystemInfo:<TD> v1 &lt;b&gt;&quot;x&quot;&lt;/b&gt;\n"),
              std::string::npos)
        << text;
    // The page's own tags contain double quotes, so a lone one cannot be searched for; it is
    // looked for together with the ampersand that precedes it in the device ID.
    for (const char* raw : {"<script>", "<img", "<ST>", "<b>", "&\"", "'"})
        EXPECT_EQ(text.find(raw), std::string::npos) << raw;
}

// A parallel port's status table keeps its table, row and cell tags; anything else is escaped.
TEST_F(PrinterStatusPageTest, ParallelStatusTableStands) {
    page_answers().status_text =
        "<table><tr><td>PPRSTATUS<td>DF<td>(S----)<tr><td>a<b>&<td></table><img>";
    std::string text = page();
    EXPECT_NE(text.find("<TR><TD>Device status:<TD><table><tr><td>PPRSTATUS<td>DF<td>(S----)"
                        "<tr><td>a&lt;b&gt;&amp;<td></table>&lt;img&gt;\n"),
              std::string::npos)
        << text;
}

// A port with a PJL status session shows what the session keeps, the printer's texts escaped;
// a code the session does not answer leaves its cell empty.
TEST_F(PrinterStatusPageTest, PjlSessionRowsAreEscaped) {
    // The feature is registered by address, so it is static, and it has to be removed again before
    // later tests build their pages.
    static PortFeature pjl;
    pjl.pjl_control = [](PJL_Parser*, int, int code, intptr_t arg) -> int {
        // Codes 33 and 81 are answered with a number of ten times the code, so 330 and 810 in the
        // rows tell which code was asked. Codes 31 and 92 get text; any other is refused, which
        // leaves the status code and online cells empty.
        if (code == 33 || code == 81) {
            *reinterpret_cast<int32_t*>(arg) = code * 10;
            return 0;
        }
        if (code != 31 && code != 92) return -1;
        auto* out = reinterpret_cast<PortTextBuffer*>(arg);
        snprintf(out->text, out->size, "%s", code == 31 ? "<b>Tray</b>/&" : "A\"<1>");
        return 0;
    };
    ASSERT_TRUE(port_feature_add(&pjl));
    port_[0].pjl = reinterpret_cast<PJL_Parser*>(&port_[1]); // any session marks PJL on
    std::string text = page();
    // Session and feature are taken away before the checks, so the page() call at the end renders
    // the same port without a session.
    port_[0].pjl = nullptr;
    port_feature_remove(&pjl);
    EXPECT_NE(text.find("<TR><TD>Sp mode(0):<TD>ASCII (0)\n<TR><TD>PJL status code:<TD>\n"
                        "<TR><TD>PJL online:<TD>\n"
                        "<TR><TD>PJL display:<TD>&lt;b&gt;Tray&lt;/b&gt;/&amp;\n"
                        "<TR><TD>PJL page counter:<TD>330\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<TR><TD>PJL asset number:<TD>A&quot;&lt;1&gt;\n"
                        "<TR><TD>PJL memory:<TD>810\n<TR><TH ALIGN=LEFT>LPT2"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("<b>"), std::string::npos);
    EXPECT_EQ(page().find("PJL"), std::string::npos); // no session: no rows
}

// Every size writes a NUL-terminated prefix of the whole block and nothing past the size.
TEST_F(PrinterStatusPageTest, NeverWritesPastTheSize) {
    const std::string whole = page();
    // The sizes start at 1, which holds just the NUL. At whole.size() at least one character must
    // be lost, one more byte is exactly enough for text and NUL, and two more leave a byte spare.
    const size_t sizes[] = {1,
                            2,
                            10,
                            40,
                            140,
                            141,
                            300,
                            512,
                            700,
                            1000,
                            1500,
                            2048,
                            whole.size(),
                            whole.size() + 1,
                            whole.size() + 2};
    for (size_t size : sizes) {
        // Sixty-four marker bytes follow the size that is passed on, so a write past it is seen
        // and still lands inside the vector.
        std::vector<char> buffer(size + 64, '\x5a');
        int length = printer_status_page(buffer.data(), size);
        ASSERT_GE(length, 0);
        ASSERT_LT(size_t(length), size) << "size " << size;
        EXPECT_EQ(buffer[size_t(length)], '\0') << "size " << size;
        // The text may stop earlier than size - 1; what is required is that it is a prefix of the
        // whole block.
        EXPECT_EQ(std::string(buffer.data(), size_t(length)), whole.substr(0, size_t(length)))
            << "size " << size;
        // With room for the text and its NUL nothing may be cut, so here the length has to be the
        // full one.
        if (size > whole.size()) {
            EXPECT_EQ(size_t(length), whole.size());
        }
        for (size_t k = size; k < buffer.size(); ++k)
            ASSERT_EQ(buffer[k], '\x5a') << "size " << size << " wrote at " << k;
    }
    // With size 0 there is no room even for a NUL: the result is 0 and the byte stays as it was.
    char untouched = '\x5a';
    EXPECT_EQ(printer_status_page(&untouched, 0), 0);
    EXPECT_EQ(untouched, '\x5a');
}

} // namespace
