// The menu and the fixed pages by edition, wireless state and device settings.
#include <cstring>
#include <string>

#include "frame_fixture.h"
#include "web/frame_pages.h"
#include "web/page_table.h"
#include "web/product_contacts.h"

namespace {

using FixedPagesTest = FrameTest;

// The tests render the menu and the fixed pages into the connection's output area and search the
// HTML for pieces that must or must not appear. What a page shows depends on globals: the edition
// bytes, the wireless state and the device parameters, which each test sets before it calls the
// page function. FrameTest saves these globals and puts them back, so a test may change them
// freely. Each page function returns its length, and the page is copied into a string before the
// next one overwrites the buffer.
enum Edition { STANDARD, QEL, HALVERN, PARTNER };

// A partner device carries the Halvern byte as well as its own, so PARTNER sets two bytes. All
// three bytes are written on every call, which clears the edition of the previous row; other
// edition bytes, such as EDITION_PALLO, keep their value.
void set_edition(Edition e) {
    g_edition.byte[EDITION_QEL] = e == QEL;
    g_edition.byte[EDITION_HALVERN] = e == HALVERN || e == PARTNER;
    g_edition.byte[EDITION_PARTNER] = e == PARTNER;
}

bool has(const std::string& page, const std::string& piece) {
    return page.find(piece) != std::string::npos;
}

TEST_F(FixedPagesTest, MenuByEditionAndWireless) {
    const std::string maker_logo = std::string("<A HREF=\"") + product_contacts().maker_web +
                                   "\" TARGET=\"_blank\"><IMG SRC=\"logo1.png\"";
    // The linked maker logo holds an image tag with the same beginning, so this piece runs on to
    // the border and the line end to tell the two apart.
    const std::string plain_logo = "<IMG SRC=\"logo1.png\" BORDER=\"0\">\n";
    const std::string manuals = "<LI><A HREF=\"/manuals_en.html\" TARGET=\"Main\">";
    const std::string download =
        std::string("<LI><A HREF=\"") + product_contacts().download_en + "\" TARGET=\"_blank\">";
    const std::string opensrc = "<LI><A HREF=\"/opensrc_en.html\" TARGET=\"Main\">";
    const std::string wavelan = "<LI><A HREF=\"/status/wavelan_en.html\" TARGET=\"Main\">";
    const std::string wavlan = "<LI><A HREF=\"/config/wavlan_en.html\" TARGET=\"Main\">";
    const std::string pprinter = "<LI><A HREF=\"/config/pprinter_en.html\" TARGET=\"Main\">";
    // Any wireless state but 0 brings the two wireless links, while the Halvern picture depends on
    // the state being exactly 1. In the Halvern rows state 0 gives the plain logo and state 1 the
    // wireless picture; a partner device shows neither of them.
    struct Case {
        Edition edition;
        int wifi;
        bool maker_logo, plain_logo, halvern_logo, heading_image, manuals, download, opensrc,
            pprinter;
    } cases[] = {
        {STANDARD, 0, true, false, false, false, false, true, true, true},
        {STANDARD, 1, true, false, false, false, false, true, true, true},
        {QEL, 0, false, false, false, false, false, false, true, true},
        {QEL, 2, false, false, false, false, false, false, true, true},
        {HALVERN, 0, false, true, false, false, true, false, false, false},
        {HALVERN, 1, false, false, true, false, true, false, false, false},
        {PARTNER, 0, false, false, false, false, false, false, false, false},
        {PARTNER, 2, false, false, false, true, false, false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "edition " << k.edition << " wifi " << k.wifi);
        set_edition(k.edition);
        g_wifi_state = k.wifi;
        std::string menu(c.output, size_t(menu_page(c)));
        EXPECT_EQ(has(menu, maker_logo), k.maker_logo);
        EXPECT_EQ(has(menu, plain_logo), k.plain_logo);
        const std::string hlv = k.wifi == 1 ? "<img src=\"hlvwlan.png\" border=\"0\">\n"
                                            : "<img src=\"hlvlan.png\" border=\"0\">\n";
        EXPECT_EQ(has(menu, hlv), k.halvern_logo);
        // The piece begins in the middle of a file name, so it matches "lan.png" and "wlan.png"
        // alike. The Halvern pictures also end in "lan.png" but have no align attribute and do not
        // match.
        EXPECT_EQ(has(menu, "lan.png\" border=\"0\" align=\"right\">"), k.heading_image);
        EXPECT_EQ(has(menu, manuals), k.manuals);
        EXPECT_EQ(has(menu, download), k.download);
        EXPECT_EQ(has(menu, opensrc), k.opensrc);
        EXPECT_EQ(has(menu, wavelan), k.wifi != 0);
        EXPECT_EQ(has(menu, wavlan), k.wifi != 0);
        EXPECT_EQ(has(menu, pprinter), k.pprinter);
        EXPECT_TRUE(has(menu, "</CENTER>\n<H3>" + text(TXT_GENERAL)));
        EXPECT_TRUE(has(menu, "<LI><A HREF=\"/home_en.html\" TARGET=\"Main\">" + text(TXT_HOME) +
                                  "</A>\n"));
        // The 18 characters are the 14 of the two closing tags and the 4 of the two line ends.
        EXPECT_EQ(menu.substr(menu.size() - 18), "</body></html>\r\n\r\n");
    }
}

TEST_F(FixedPagesTest, MenuLinksOfSettingsAndHttpsPages) {
    // The HTTPS links take their host from the referer but not its port: ps.example.com:8080
    // becomes ps.example.com:443.
    strcpy(c.referer, "http://ps.example.com:8080/links_en.html");
    std::string menu(c.output, size_t(menu_page(c)));
    // The fixture switches IPv6 and IPsec off, which hides their status pages. The IPsec
    // configuration link below is there all the same, since it is needed to switch IPsec on.
    EXPECT_FALSE(has(menu, "/status/ipv6_en.html"));
    EXPECT_FALSE(has(menu, "/status/ipsec_en.html"));
    EXPECT_TRUE(has(menu, "<LI><a href=\"https://ps.example.com:443/index_en.html?mf=76\" "
                          "target=\"_top\">" +
                              text(TXT_PROTECTION) + "</a>\n"));
    EXPECT_TRUE(has(menu, "<LI><A HREF=\"https://ps.example.com:443/config/ipsec_en.html\" "
                          "TARGET=\"Main\">IPsec</A>\n"));
    EXPECT_TRUE(has(menu, "<BR></UL><H3>" + text(TXT_ACTIONS) + "</H3><UL>\n"));
    EXPECT_TRUE(has(menu, "<LI><A HREF=\"/action/update_en.html\" TARGET=\"Main\">" +
                              text(TXT_DOWNLOAD_AREA) + "</A>\n</body>"));
    g_params.ipv6 = 1;
    g_params.ipsec = 1;
    // The menu is rendered again because the parameters are read while the page is being built.
    menu.assign(c.output, size_t(menu_page(c)));
    EXPECT_TRUE(has(menu, "<LI><A HREF=\"/status/ipv6_en.html\" TARGET=\"Main\">IPv6</A>\n"));
    EXPECT_TRUE(has(menu, "<LI><A HREF=\"https://ps.example.com:443/status/ipsec_en.html\""));
}

TEST_F(FixedPagesTest, MenuLinkHostNeverLeavesTheAttribute) {
    // An empty referer falls back to the device's own address, which the fixture sets to 10.0.0.5.
    // A quote ends the host, so a"b gives a, and an ampersand stays but is written as &amp;.
    struct Case {
        const char* referer;
        const char* link;
    } cases[] = {
        {"", "<A HREF=\"https://10.0.0.5:443/config/ipsec.html\" TARGET=\"Main\">x</A>\n"},
        {"http://a\"b/", "<A HREF=\"https://a:443/config/ipsec.html\" TARGET=\"Main\">x</A>\n"},
        {"http://a&b:1/", "<A HREF=\"https://a&amp;b:443/config/ipsec.html\" TARGET=\"Main\">"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.referer);
        strcpy(c.referer, k.referer);
        std::string link = at_output([&](char* d) { return menu_link(c, d, 39, "x", 0, nullptr); });
        // Only the beginning is compared, as the last expected link stops before its text.
        EXPECT_EQ(link.substr(0, strlen(k.link)), k.link);
    }
    // Page 24 needs no HTTPS and gets a link without a host. The 1 puts the list item tag in
    // front, and "de" becomes the suffix of the page name.
    std::string plain = at_output([&](char* d) { return menu_link(c, d, 24, "y", 1, "de"); });
    EXPECT_EQ(plain, "<LI><A HREF=\"/status/general_de.html\" TARGET=\"Main\">y</A>\n");
}

TEST_F(FixedPagesTest, HomePageByEdition) {
    const std::string logo2 = "<IMG SRC=\"logo2.png\"><P>";
    const std::string maker = "<B>" + text(TXT_MAKER_NAME) + "</B>";
    const std::string standard_cell = "<TR valign=\"middle\"><TD height=\"60\" COLSPAN=\"3\"";
    const std::string region = "<h3>1. " + text(TXT_REGION_EMEA) + "</h3>";
    // The region heading belongs to Halvern alone: a partner device has the Halvern byte too, yet
    // must not show it. The maker block and the standard cell appear only in the standard edition
    // here.
    struct Case {
        Edition edition;
        bool logo2, maker, standard_cell, region, break_line;
    } cases[] = {
        {STANDARD, true, true, true, false, true},
        {QEL, false, false, false, false, false},
        {HALVERN, true, false, false, true, true},
        {PARTNER, true, false, false, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.edition);
        set_edition(k.edition);
        std::string home(c.output, size_t(home_page(c)));
        EXPECT_EQ(has(home, logo2), k.logo2);
        EXPECT_EQ(has(home, maker), k.maker);
        EXPECT_EQ(has(home, standard_cell), k.standard_cell);
        EXPECT_EQ(has(home, region), k.region);
        EXPECT_EQ(has(home, "&nbsp;<p> <br> "), k.break_line);
        EXPECT_TRUE(has(home, "<IMG SRC=\"flags.png\" USEMAP=\"#flags\""));
        EXPECT_EQ(home.substr(home.size() - 18), "</body></html>\r\n\r\n");
    }
    // Another edition customer's product (byte 11) shows the maker block beside logo2.
    set_edition(STANDARD);
    // set_edition() does not touch this byte, so it stays set until TearDown() restores the flags.
    g_edition.byte[EDITION_PALLO] = 1;
    std::string pallo(c.output, size_t(home_page(c)));
    EXPECT_TRUE(has(pallo, "<TR valign=bottom><TD height=\"180\"><IMG SRC=\"logo2.png\""));
    EXPECT_TRUE(has(pallo, maker));
}

TEST_F(FixedPagesTest, PrinterAndDeviceTextsAreEscaped) {
    PeripheralIO printer;
    // Manufacturer and model hold a tag and a quote, so a place that forgets to escape them shows
    // up in the page text.
    strcpy(printer.manufacturer, "Acme<b>");
    strcpy(printer.model, "M\"1");
    port_set_active(0, &printer);
    // The edition bytes are set together so that one page has to show the printer's name in the
    // heading as well as in the two font lines.
    set_edition(QEL);
    g_edition.byte[EDITION_QEL_FOREIGN] = 1;
    g_edition.byte[EDITION_PALLO] = 1;
    char info_txt[] = "Room <2>";
    char info_url[] = "x.example.com/\"a";
    // The record keeps pointers to these local arrays; TearDown() puts the saved record back
    // before another test runs.
    g_params.info_txt = info_txt;
    g_params.info_url = info_url;
    std::string home(c.output, size_t(home_page(c)));
    // The port tables are set up anew while the printer, a local object, still exists; TearDown()
    // runs only after it is gone.
    port_tables_init();
    EXPECT_TRUE(has(home, "<big><h1>Acme&lt;b&gt; M&quot;1</h1></big>"));
    EXPECT_TRUE(has(home, "<font size=7>Acme&lt;b&gt;</font>"));
    EXPECT_TRUE(has(home, "<font size=5>M&quot;1</font>"));
    EXPECT_TRUE(has(home, "<hr><br><b>Room &lt;2&gt;</b>&nbsp;<a href=\"http://"
                          "x.example.com/&quot;a\" target=\"_blank\">x.example.com/&quot;a</a>\n"));
    EXPECT_FALSE(has(home, "<b>\""));
}

TEST_F(FixedPagesTest, ManualsOpensrcAndCopyright) {
    // Two settings are needed: the global language selects the texts, and the connection's
    // language gives the suffix of links such as home_de.html.
    language_select("de");
    strcpy(c.language, "de");
    std::string manuals(c.output, size_t(manuals_page(c)));
    EXPECT_TRUE(has(manuals, "<td width=600>" + text(TXT_MANUALS_WHERE) + "<p>\n"));
    EXPECT_TRUE(has(manuals, "<a href=\"/home_de.html\" target=\"_blank\">"));
    // A leftover placeholder would mean that a text was copied without being formatted.
    EXPECT_FALSE(has(manuals, "%s"));

    std::string opensrc(c.output, size_t(opensrc_page(c)));
    EXPECT_TRUE(has(opensrc, "<h4> GNU Licenses </h4>\n"));
    EXPECT_TRUE(has(opensrc, "<ul><li><a href=\"./licenses/lgplv21.txt\" target=\"licence\" "
                             "onfocus=\"this.blur()\"> GNU LESSER GENERAL PUBLIC LICENSE Version "
                             "2.1 (LGPL v2.1) </a></li>\n<ul><li> glibc </li><li> libintl "
                             "</li></ul></ul>\n"));
    EXPECT_TRUE(has(opensrc, std::string("mailto:") + product_contacts().source_email));
    EXPECT_TRUE(has(opensrc, "./licenses/wpasupplicant.txt"));

    std::string copyright(c.output, size_t(copyright_page(c)));
    EXPECT_TRUE(has(copyright, text(TXT_COPYRIGHT)));
    EXPECT_EQ(copyright.find("Refresh"), std::string::npos);
}

} // namespace
