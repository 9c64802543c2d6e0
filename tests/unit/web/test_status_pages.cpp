// The status pages' texts: printer status lines and Wi-Fi quality as tables, the port table
// of a one-port device, escaped outside texts and the clean-up form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/text_out.h"
#include "frame_fixture.h"
#include "web/page_table.h"
#include "web/status_pages.h"

namespace {

using StatusPagesTest = FrameTest;

// Takes the text by length straight from the function under test, without a page around it.
std::string status_lines(uint16_t word) {
    char buffer[2048];
    TextOut out(buffer, sizeof buffer);
    printer_status_lines(out, word);
    return std::string(buffer, out.length);
}

// Both sides of every step are tested, as the stronger value still belongs to the better quality:
// -64 dBm gives 80 and -65 gives 60. Below the last step the result stays at 0.
TEST(StatusQuality, RssiToQuality) {
    struct Case {
        int dbm, quality;
    } cases[] = {{0, 100},  {-44, 100}, {-45, 80}, {-64, 80}, {-65, 60}, {-74, 60},
                 {-75, 40}, {-84, 40},  {-85, 20}, {-89, 20}, {-90, 0},  {-120, 0}};
    for (const Case& k : cases)
        EXPECT_EQ(rssi_to_quality(k.dbm), k.quality) << k.dbm;
}

// Each set bit gives one line, so 0x82 gives two. Plain states stand without colour and faults in
// red, and a word of 0 gives a bare "OK" with no line break.
TEST_F(StatusPagesTest, PrinterStatusLines) {
    const std::string red = "<FONT COLOR=\"RED\"> ";
    const std::string end = " </FONT><BR>";
    struct Case {
        uint16_t word;
        std::string text;
    } cases[] = {
        {0x0, "OK"},
        {0x82, " Offline<BR>" + red + "Paper empty" + end},
        {0x40, " Warming up<BR>"},
        {0x200, " No select<BR>"},
        {0x0c, red + "Cover open" + end + red + "Toner low" + end},
        {0x11, red + "Toner empty" + end + red + "Paper jam" + end},
        {0x1000 | 0x4000 | 0x400,
         red + "Paper low" + end + red + "Service call" + end + red + "Manual feed" + end},
        {0x8000 | 0x100 | 0x20, red + "Toner cartridge" + end + red + "Miscellaneous error" + end +
                                    red + "Engine error" + end},
    };
    for (const Case& k : cases)
        EXPECT_EQ(status_lines(k.word), k.text) << std::hex << k.word;
}

TEST_F(StatusPagesTest, OnePortHasNoPortHeaderCells) {
    g_product.printer_ports = 1;
    c.page_id = PAGE_STATUS_PPORT;
    std::string page(c.output, size_t(status_pport_page(c)));
    EXPECT_NE(page.find("Printer model"), std::string::npos);
    EXPECT_EQ(page.find("<TH ALIGN=LEFT>"), std::string::npos);
    EXPECT_NE(page.find("<TD VALIGN=TOP>"), std::string::npos);
    g_product.printer_ports = 2;
    // page is a copy of the output, so the generator runs again after the port count changes and
    // the copy is replaced.
    page.assign(c.output, size_t(status_pport_page(c)));
    EXPECT_NE(page.find("<TH ALIGN=LEFT>"), std::string::npos);
}

TEST_F(StatusPagesTest, GeneralPageEscapesTheDescription) {
    char descr[] = "<script>x()</script> & more";
    g_params.sys_descr = descr;
    c.page_id = PAGE_STATUS_GENERAL;
    std::string page(c.output, size_t(status_general_page(c)));
    EXPECT_NE(page.find("<TR><TD> Description<TD> &lt;script&gt;x()&lt;/script&gt; &amp; more"),
              std::string::npos);
    // Searches the whole page, so the raw description may not turn up in any other place either.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_NE(page.find("<TR><TD> Hardware address<TD> "), std::string::npos);
    EXPECT_NE(page.find("</tbody></TABLE>\n<HR>"), std::string::npos);
}

// The form takes two things from the connection: the language becomes the ending of the action,
// and the page id goes into the hidden field.
TEST_F(StatusPagesTest, CleanUpFormGoesToTheActionInTheLanguage) {
    c.page_id = PAGE_STATUS_JOBS;
    strcpy(c.language, "de");
    std::string form = at_output([this](char* at) { return clear_history_button(c, at); });
    // Compares the first line with its line break. Without any line break, npos + 1 wraps to 0 and
    // the empty text fails the comparison.
    EXPECT_EQ(form.substr(0, form.find('\n') + 1),
              "<FORM ACTION=\"/cgibin/clrhistory_de\" METHOD=GET>\n");
    EXPECT_NE(form.find("<INPUT TYPE=HIDDEN NAME=\"page\" VALUE=\"29\">"), std::string::npos);
    EXPECT_NE(form.find("</FORM>\n"), std::string::npos);
}

} // namespace
