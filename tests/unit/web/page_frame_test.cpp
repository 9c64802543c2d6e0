// Page URLs, the page head with its refresh, the frameset, and the form pieces.
#include <cstring>
#include <string>

#include "frame_fixture.h"
#include "pages/status_blocks.h"
#include "web/frame_pages.h"
#include "web/page_table.h"

namespace {

using PageFrameTest = FrameTest;

// Hits may overlap, because the search resumes one character after the last one: "aa" is found
// twice in "aaa". An empty piece would match at every position and give the length of the text
// plus one.
size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// The language goes in as an underscore and two letters between the name and the extension: page
// 24 with "fr" becomes /status/general_fr.html.
TEST_F(PageFrameTest, PageUrlCarriesTheLanguageBeforeTheExtension) {
    EXPECT_EQ(at_output([&](char* d) { return page_url(c, d, 24, "fr"); }),
              "/status/general_fr.html");
    // Page 5 is an image and has a single URL for every reader, so the "fr" passed here leaves no
    // trace in the result.
    EXPECT_EQ(at_output([&](char* d) { return page_url(c, d, 5, "fr"); }), "/logo1.png");
    // A code that is not two letters never reaches the page: the current language stands in.
    EXPECT_EQ(at_output([&](char* d) { return page_url(c, d, 3, "\"<"); }), "/home_en.html");
}

TEST_F(PageFrameTest, FramesetForAMainPageInGerman) {
    // The current language and the connection's own language are both set to German, since the
    // page is expected to be German twice over: in the title text and in the _de names of its
    // three frames.
    language_select("de");
    strcpy(c.language, "de");
    int n = index_frameset_page(c, PAGE_CONFIG_GENERAL);
    const std::string expected =
        "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n<HTML><HEAD><META "
        "HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET=UTF-8\">\n"
        "<TITLE>Druckserver-Homepage</TITLE></HEAD>\n"
        "<FRAMESET COLS=\"220,*\" BORDER=\"0\" FRAMEBORDER=\"0\">\n"
        "<FRAME SRC=\"/links_de.html\">\n"
        "<FRAMESET ROWS=\"*,48\" BORDER=\"0\" FRAMEBORDER=\"0\">\n"
        "<FRAME SRC=\"/config/general_de.html\" NAME=\"Main\">\n"
        "<FRAME SRC=\"/copyright_de.html\" SCROLLING=NO></FRAMESET>\n</FRAMESET>\n</HTML>\r\n\r\n";
    // The comparison takes n characters and not the text up to a terminator, so a returned length
    // that is too short or too long fails here as well as a wrong character.
    EXPECT_EQ(std::string(c.output, size_t(n)), expected);
}

// The number after "mf=" selects the page of the frame named "Main". 31 gives /config/general; an
// empty query, a value that is not a number, and the numbers 0, 4 and 148 all end at the home
// page.
TEST_F(PageFrameTest, IndexPageTakesTheMainFrameFromTheQuery) {
    struct Case {
        const char* query;
        const char* main_frame;
    } cases[] = {
        {"mf=31", "/config/general_en.html"},
        {"", "/home_en.html"},
        {"mf=0", "/home_en.html"},
        {"mf=x", "/home_en.html"},
        {"mf=148", "/home_en.html"},
        {"mf=4", "/home_en.html"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.query);
        strcpy(c.query, k.query);
        // The string's constructor copies from c.output after index_page has returned its length,
        // so the page is already written when it is read.
        std::string page(c.output, size_t(index_page(c)));
        EXPECT_NE(page.find(std::string("<FRAME SRC=\"") + k.main_frame + "\" NAME=\"Main\">"),
                  std::string::npos);
    }
}

TEST_F(PageFrameTest, HeaderWithoutRefreshIsExact) {
    // The "x" comes back as an HTML comment in the head, and the last argument 1 brings the onload
    // call of preCheck into the body tag. The refresh tests pass nullptr and 0 and expect no
    // onload at all.
    std::string head = at_output([&](char* d) { return page_header(c, d, 148, "x", 1); });
    // The expected start stops at "<STYLE" and the expected end begins at "</STYLE>", so the style
    // rules between them can change without breaking this test, apart from the one colour looked
    // for at the end.
    const std::string start =
        "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nPragma: no-cache\r\n\r\n<!DOCTYPE "
        "html>\r\n<HTML><HEAD>\n<!--x-->\n<META HTTP-EQUIV=\"Content-Type\" "
        "CONTENT=\"text/html; CHARSET=UTF-8\">\n <STYLE";
    EXPECT_EQ(head.substr(0, start.size()), start);
    EXPECT_EQ(head.find("Refresh"), std::string::npos);
    const std::string end = "</STYLE>\n </head><body onload=\"javascript:preCheck()\"><center>\n";
    // A head shorter than the expected end would make the subtraction below wrap round to a huge
    // position, and substr would throw. The assertion ends the test before that.
    ASSERT_GE(head.size(), end.size());
    EXPECT_EQ(head.substr(head.size() - end.size()), end);
    EXPECT_NE(head.find("#F1F1F1"), std::string::npos);
}

TEST_F(PageFrameTest, RefreshDelaysByPage) {
    struct Case {
        int page;
        int flash_state;
        const char* meta;
    } cases[] = {
        {24, FLASH_WRITTEN, "content=\"25; url=http://10.0.0.5:80/status/general_en.html\">\n"},
        {24, FLASH_IDLE, "content=\"5; url=http://10.0.0.5:80/status/general_en.html\">\n"},
        {25, FLASH_IDLE, "content=\"1; url=http://10.0.0.5:80/status/wavelan_en.html\">\n"},
        {95, FLASH_IDLE, "content=\"1; url=http://10.0.0.5:80/action/update1_en.html\">\n"},
        {31, FLASH_WRITTEN, "content=\"5; url=http://10.0.0.5:80/config/general_en.html\">\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.page);
        // The flash state is a global that page_header reads while it builds the refresh, so it
        // has to be set before the call on each row.
        g_flash_write_state = k.flash_state;
        std::string head =
            at_output([&](char* d) { return page_header(c, d, k.page, nullptr, 0); });
        EXPECT_NE(head.find(std::string("<META HTTP-EQUIV=\"Refresh\" ") + k.meta),
                  std::string::npos)
            << head;
    }
}

TEST_F(PageFrameTest, RefreshKeepsTheRefererOriginOnlyWhenItIsTheDevice) {
    struct Case {
        const char* referer;
        const char* host; // the Host header of the request
        const char* url;
    } cases[] = {
        {"http://h:8080/x/y", "h:8080", "url=http://h:8080/status/general_en.html\">"},
        {" http://printer.example.com/", "printer.example.com",
         "url=http://printer.example.com/status/general_en.html\">"},
        // Another host or port: the refresh goes to the device's own address.
        {"http://evil.example/x", "10.0.0.5", "url=http://10.0.0.5:80/status/general_en.html\">"},
        {"http://h:8081/x", "h:8080", "url=http://10.0.0.5:80/status/general_en.html\">"},
        // No origin to keep: the stored address stands in.
        {"/x/y", "h", "url=http://10.0.0.5:80/status/general_en.html\">"},
        {"http:///x", "h", "url=http://10.0.0.5:80/status/general_en.html\">"},
        // Nothing of the referer may close the attribute.
        {"http://h\"onload=\"x/", "h\"onload=\"x", "url=http://h/status/general_en.html\">"},
        {"http://h<script>/", "h<script>", "url=http://h/status/general_en.html\">"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.referer);
        strcpy(c.referer, k.referer);
        // In the last two rows the host repeats the odd characters of the referer, so the two
        // agree and the origin is kept. What these rows show is the cut at the quote or the angle
        // bracket, which leaves just "h".
        strcpy(c.host, k.host);
        std::string head = at_output([&](char* d) { return page_header(c, d, 24, nullptr, 0); });
        EXPECT_NE(head.find(k.url), std::string::npos) << head;
        // These three absence checks run on every row, also on those where the expected URL is
        // found, because a correct URL does not rule out a second copy of the referer elsewhere in
        // the head.
        EXPECT_EQ(head.find("<script"), std::string::npos);
        EXPECT_EQ(head.find("onload="), std::string::npos);
        EXPECT_EQ(head.find("evil"), std::string::npos);
    }
}

TEST_F(PageFrameTest, CorsOriginIsOneHeaderLine) {
    strcpy(c.cors_origin, "http://a.example\r\nSet-Cookie: x=1");
    std::string head = at_output([&](char* d) { return page_header(c, d, 148, nullptr, 0); });
    EXPECT_NE(
        head.find("Pragma: no-cache\r\nAccess-Control-Allow-Origin: http://a.example\r\n\r\n"),
        std::string::npos);
    EXPECT_EQ(head.find("Set-Cookie"), std::string::npos);
}

TEST_F(PageFrameTest, WritersStopAtTheEndOfTheOutputArea) {
    // Ten bytes are left here, which is room for 9 characters and the terminator, so page_header
    // cuts its text and returns 9, the number of characters written.
    char* near_end = c.output + PAGE_OUTPUT_SIZE - 10;
    EXPECT_EQ(page_header(c, near_end, 24, nullptr, 0), 9);
    // A pointer at the very end of the area leaves no room at all, and the result is 0.
    EXPECT_EQ(page_footer(c, c.output + PAGE_OUTPUT_SIZE), 0);
    char outside[64];
    // The writers work out their room from where the pointer lies in c.output. A buffer elsewhere
    // has no known size, so nothing is written and the result is 0.
    EXPECT_EQ(page_url(c, outside, 24, "en"), 0);
    // With enough room the whole footer is written: 14 characters for the two closing tags and 4
    // for the two line breaks.
    EXPECT_EQ(page_footer(c, c.output), 18);
}

TEST_F(PageFrameTest, CheckboxStoresAClearedBox) {
    char out[256];
    // A browser sends nothing for a box that is not ticked. The hidden "off" field in front makes
    // sure that clearing a set box still sends a value for "lpd".
    ASSERT_GT(html_checkbox(out, sizeof out, "lpd", 1), 0);
    EXPECT_STREQ(out, "<INPUT TYPE=HIDDEN NAME=\"lpd\" VALUE=\"off\">\n"
                      "<INPUT NAME=\"lpd\" TYPE=CHECKBOX CHECKED VALUE=\"on\">\n");
    // A box that starts out cleared has no hidden field: if it stays cleared, nothing is sent and
    // nothing has changed. The two spaces before VALUE are where CHECKED would stand.
    ASSERT_GT(html_checkbox(out, sizeof out, "lpd", 0), 0);
    EXPECT_STREQ(out, "<INPUT NAME=\"lpd\" TYPE=CHECKBOX  VALUE=\"on\">\n");
}

TEST_F(PageFrameTest, StatusCheckboxesTakeANegativeMaskAsBit15) {
    char out[4096];
    // As a 16-bit pattern -32768 + 2 is 0x8002, so bits 15 and 1 are set. The boxes with the
    // values 32768 and 2 must be checked, and the one with value 1 must not.
    int n = html_status_checkboxes(out, sizeof out, "nf", int16_t(-32768 + 2));
    std::string boxes(out, size_t(n));
    EXPECT_EQ(count(boxes, "<input type=checkbox"), 13u);
    // Position 0 means that the box for bit 15 comes first in the list, ahead of the low bits.
    EXPECT_EQ(boxes.find("<input type=checkbox name=\"nf\" checked value=32768>" +
                         text(TXT_MISCELLANEOUS_ERROR) + " <BR>\n"),
              0u);
    EXPECT_NE(boxes.find("name=\"nf\" checked value=2>"), std::string::npos);
    EXPECT_NE(boxes.find("name=\"nf\"  value=1>"), std::string::npos);
    // The word "checkbox" does not contain "checked", so this counts the ticked boxes alone. A
    // sign that spread into further bits would raise the number.
    EXPECT_EQ(count(boxes, "checked"), 2u);
}

// Port 1's table: alerts 1 and 2 in use (the second text from the printer); other ports none.
const char* test_alert(int port, int code) {
    if (port != 1) return nullptr;
    // The second text has angle brackets so that the list has something to escape: it must come
    // out as Tray &lt;1&gt; empty.
    return code == 1 ? "Door open" : code == 2 ? "Tray <1> empty" : nullptr;
}

TEST_F(PageFrameTest, AlertCheckboxesListTheEntriesInUseOfThePortsTable) {
    char out[1024];
    // Alert texts come from a registered status block. The list is emptied first, so that a block
    // added by an earlier test cannot answer in place of the missing one.
    status_blocks_clear();
    EXPECT_EQ(html_alert_checkboxes(out, sizeof out, 1, 2, "al", "1,2"), 0) << "no keeper";
    // Static storage keeps the address given to status_block_add valid for as long as the block is
    // registered.
    static StatusBlock keeper;
    keeper.kind = STATUS_BLOCK_PORT_ALERTS;
    keeper.alert_text = test_alert;
    status_block_add(&keeper);
    EXPECT_EQ(html_alert_checkboxes(out, sizeof out, 0, 2, "al", "1,2"), 0) << "another port";
    // The list of checked codes may contain spaces. Code 2 is ticked, code 1 is not, and 9 has no
    // text in the table and so gets no box. The number 2 in the arguments turns the name "al" into
    // "pp2al".
    int n = html_alert_checkboxes(out, sizeof out, 1, 2, "al", " 2, 9");
    EXPECT_EQ(std::string(out, size_t(n)),
              "<input type=checkbox name=\"pp2al\"  value=1>Door open <BR>\n"
              "<input type=checkbox name=\"pp2al\" checked value=2>Tray &lt;1&gt; empty <BR>\n");
    // With 0 as the number the name is used as given, without the "pp" prefix.
    n = html_alert_checkboxes(out, sizeof out, 1, 0, "nf2_mail_list1", "1");
    EXPECT_EQ(std::string(out, size_t(n)).substr(0, 56),
              "<input type=checkbox name=\"nf2_mail_list1\" checked value");
    status_blocks_clear();
}

TEST_F(PageFrameTest, FormFooterButtonsByNextAndStay) {
    // The button texts are looked up and not spelled out, so the expected forms follow the
    // language that is current in the test.
    const std::string save = text(TXT_SAVE), next = text(TXT_CONTINUE);
    struct Case {
        int next, stay;
        // 148 stands for "no such page" in both columns. With a stay page the hidden "page" field
        // carries that number and the save button is named S_K_P; without one the field carries 31
        // and the button has no name. A next page adds a second hidden field and the S_S_P button.
        std::string buttons;
    } cases[] = {
        {148, 148,
         "<input type=hidden name=\"page\" value=\"31\">\n<input type=submit value=\"" + save +
             "\"><br><br></th>\n"},
        {148, 60,
         "<input type=hidden name=\"page\" value=\"60\">\n<input type=submit name=\"S_K_P\" "
         "value=\"" +
             save + "\"><br><br></th>\n"},
        {65, 148,
         "<input type=hidden name=\"page\" value=\"31\">\n<input type=submit value=\"" + save +
             "\">\n<input type=hidden name=\"next\" value=\"65\">\n<input type=submit "
             "name=\"S_S_P\" value=\"" +
             next + "\"><br><br></th>\n"},
        {65, 60,
         "<input type=hidden name=\"page\" value=\"60\">\n<input type=submit name=\"S_K_P\" "
         "value=\"" +
             save +
             "\">\n<input type=hidden name=\"next\" value=\"65\">\n<input "
             "type=submit name=\"S_S_P\" value=\"" +
             next + "\"><br><br></th>\n"},
    };
    for (const Case& k : cases) {
        // Both numbers fit in one trace value: next 65 and stay 60 show as 65060.
        SCOPED_TRACE(k.next * 1000 + k.stay);
        std::string footer =
            at_output([&](char* d) { return form_footer(c, d, 148, k.next, k.stay); });
        const std::string lead = "</tbody></TABLE>\n<hr><TABLE BORDER=\"0\" CELLPADDING=\"2\">"
                                 "<tbody valign=\"top\">\n<tr><th align=\"right\" "
                                 "valign=\"baseline\">\n";
        EXPECT_EQ(footer.substr(0, lead.size() + k.buttons.size()), lead + k.buttons);
        EXPECT_NE(footer.find("<input type=reset value=\"" + text(TXT_CANCEL) + "\"></FORM>\n"),
                  std::string::npos);
        EXPECT_NE(footer.find("<FORM ACTION=\"/config/general_en.html\" METHOD=GET>\n"
                              "<INPUT TYPE=SUBMIT VALUE=\"" +
                              text(TXT_RELOAD_PAGE) + "\"></FORM>\n"),
                  std::string::npos);
        // The search is case-sensitive. The reload form writes METHOD=GET in capitals and the back
        // form writes method=GET, so this finds the back button alone.
        EXPECT_EQ(footer.find("method=GET"), std::string::npos) << "no back button";
        const std::string tail = "</TH></tbody></TABLE>\n</body></html>\r\n\r\n";
        EXPECT_EQ(footer.substr(footer.size() - tail.size()), tail);
    }
    // A back page of 64 adds a form of its own, in a left-aligned cell, that leads to
    // /config/mailnf_en.html.
    std::string with_back = at_output([&](char* d) { return form_footer(c, d, 64, 148, 148); });
    EXPECT_NE(with_back.find("<th align=\"left\" valign=\"baseline\"><form "
                             "action=\"/config/mailnf_en.html\" method=GET>\n<input type=submit "
                             "value=\"" +
                             text(TXT_BACK) + "\"></FORM>\n</TH>"),
              std::string::npos);
}

TEST_F(PageFrameTest, LanguageFlagsMapTenFlags) {
    char out[4096];
    int n = language_flags(out, sizeof out, "center");
    std::string flags(out, size_t(n));
    EXPECT_EQ(count(flags, "<AREA SHAPE=RECT"), 10u);
    // The order of the codes is the order of the flags in the picture from left to right, because
    // the position in this list gives the coordinates below.
    const char* codes[] = {"en", "de", "fr", "es", "it", "pt", "jp", "cn", "zh", "kr"};
    for (int i = 0; i < 10; ++i) {
        char area[160];
        // Each flag is 48 wide in steps of 50, which leaves a gap of 2. For i = 3 the area runs
        // from 150 to 198 and leads to /index_es.html.
        snprintf(area, sizeof area,
                 "<AREA SHAPE=RECT COORDS=\"%d,0,%d,30\" HREF=\"/index_%s.html\" "
                 "TARGET=\"_parent\">\n",
                 50 * i, 50 * i + 48, codes[i]);
        EXPECT_NE(flags.find(area), std::string::npos) << area;
    }
    EXPECT_NE(flags.find("<TR><TD ALIGN=center HEIGHT=20>" + text(TXT_PLEASE_CHOOSE_YOUR_LANGUAGE) +
                         "</TD></TR>\n"),
              std::string::npos);
    EXPECT_NE(flags.find("</MAP>\n<IMG SRC=\"flags.png\" USEMAP=\"#flags\" BORDER=0>\n"
                         "</TD></TR></TABLE>\n"),
              std::string::npos);
}

TEST_F(PageFrameTest, HeadingNamesTheAddress) {
    char out[1024];
    // "L" and "R" fill the title row. The address follows the print server text in the left cell
    // below it, and "X" stands in the right one.
    int n = html_page_heading(out, sizeof out, "L", "R", "10.0.0.5", "X");
    EXPECT_EQ(std::string(out, size_t(n)),
              "<table width=\"100%\" border=\"0\" cellpadding=\"2\"><tr class=\"b1\"><th "
              "align=\"left\">L</th><th align=\"right\">R</th></tr>\n<tr><td "
              "align=\"left\"><B><FONT COLOR=#808080>" +
                  text(TXT_PRINT_SERVER) +
                  " 10.0.0.5</FONT></B></td><td align=\"right\"><B><FONT "
                  "COLOR=#808080>X</FONT></B></td>\n</tbody></TABLE>\n <hr>\n");
}

TEST_F(PageFrameTest, RegistrationServesTheFramePages) {
    frame_pages_register();
    for (int id : {0, 2, 3, 21, 22, 23}) {
        SCOPED_TRACE(id);
        PageGenerator gen = page_generator(id);
        // This has to be an ASSERT, since the next step calls through the pointer and an
        // unregistered page would crash the whole test program.
        ASSERT_NE(gen, nullptr);
        int n = gen(c);
        ASSERT_GT(n, 0);
        // 17 is the length of the status line with its line break, so nothing after the first line
        // is compared.
        EXPECT_EQ(std::string(c.output, 17), "HTTP/1.0 200 OK\r\n");
    }
}

} // namespace
