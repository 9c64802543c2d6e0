// The fixed pages: home (language choice and contact data by edition), manuals, the
// open-source notice and the copyright frame.
#include <cstdio>
#include <cstring>

#include "base/html_escape.h"
#include "base/text_out.h"
#include "params/params.h"
#include "printing/ports/ports.h"
#include "product/product.h"
#include "ui/ui.h"
#include "web/edition.h"
#include "web/frame_pages.h"
#include "web/http_connection.h"
#include "web/page_frame.h"
#include "web/page_out.h"
#include "web/page_table.h"
#include "web/product_contacts.h"

namespace {

// Builds each fixed page the same way: a PageOut is opened on the connection, the header is
// written, body pieces are appended, and the footer call gives the length to return. The pieces
// share one output position in p.out, so the order of calls is the order on the page. The home
// page picks its logos, names and contact blocks by the edition bytes, while addresses and links
// come from product_contacts(). Printer names and the device info parameters are escaped on
// output.
const char* ui(UiText id) {
    return ui_text(id, UI_TEXT_UTF8, 0);
}

using Page = PageOut;

// Writes a UI text that holds one "%s", with value in its place (the text is not a format).
void put_filled(TextOut& out, const char* text, const char* value) {
    // Example: "See %s now" with the value "x" is written as "See ", "x" and " now". Only the
    // first mark is replaced, and without a mark the value is left out.
    const char* mark = strstr(text, "%s");
    if (!mark) {
        out.text(text);
        return;
    }
    out.text_n(text, static_cast<size_t>(mark - text));
    out.text(value);
    out.text(mark + 2);
}

// Both names are read for port 0 and written through escaped(), since they are data and could hold
// characters that HTML treats as markup.
void put_printer_name(Page& p) {
    p.out.text("<big><h1>");
    p.escaped(port_manufacturer(0));
    p.out.text(" ");
    p.escaped(port_model(0));
    p.out.text("</h1></big>");
}

// The Qel edition's table under the heading: the printer's names, or the customer's logos
// and contact data.
void put_qel_table(Page& p) {
    p.out.text("<table>\n");
    // With this byte set the table shows the names of the printer on port 0; otherwise it shows
    // two logos and the fixed contact lines.
    if (g_edition.byte[EDITION_QEL_FOREIGN]) {
        p.out.text("<tr height=\"100\"><td align=center><font size=7>");
        p.escaped(port_manufacturer(0));
        p.out.text("</font></td></tr>\n<tr height=\"100\"><td align=center><font size=5>");
        p.escaped(port_model(0));
        p.out.text("</font></td></tr>\n");
    } else {
        // The first three entries are lines of text; the fourth serves both as link target and as
        // visible text, so it has to be a complete URL.
        const char* const* qel = product_contacts().qel_contact;
        p.out.text("<tr><td align=center><IMG SRC=\"logo2.png\"></td></tr>\n");
        p.out.text("<tr><td align=center><IMG SRC=\"logo4.png\"></td></tr>\n");
        p.out.put("<tr><td align=center>%s<br>%s<br>%s<br><a href=\"%s\" target=\"_blank\">%s"
                  "</a></td></tr>\n",
                  qel[0], qel[1], qel[2], qel[3], qel[3]);
    }
    p.out.text("</table>\n");
}

void put_maker_block(Page& p) {
    const ProductContacts& k = product_contacts();
    // Both branches open one row and leave its last cell open for the shared text below. Each row
    // covers three columns: one cell spanning 3, or a logo cell plus one spanning 2.
    if (is_standard_edition()) {
        p.out.text("<TR valign=\"middle\"><TD height=\"60\" COLSPAN=\"3\" align=\"left\">");
    } else {
        p.out.text("<TR valign=bottom><TD height=\"180\"><IMG SRC=\"logo2.png\"  BORDER=\"0\">"
                   "</TD><TD COLSPAN=2>\n");
    }
    p.out.put("<B>%s</B><BR>%s<BR>%s<BR>\n", ui(TXT_MAKER_NAME), ui(TXT_MAKER_STREET),
              ui(TXT_MAKER_TOWN));
    p.out.put("%s %s<BR>%s %s<BR>%s %s<BR>\n", ui(TXT_PHONE_COLON), k.phone, ui(TXT_FAX_COLON),
              k.fax, ui(TXT_SUPPORT_COLON), k.support_phone);
    p.out.put("%s <A HREF=\"mailto:%s\">%s</A><BR>\n", ui(TXT_EMAIL_COLON), k.email, k.email);
    p.out.put("%s <A HREF=\"%s\" TARGET=\"_blank\">%s</A><BR>\n", ui(TXT_WEB_COLON), k.maker_web,
              k.maker_web);
    // Takes a label, the link target and the visible text in that order, which is why each URL is
    // passed twice below.
    const char* link = "%s <A HREF=\"%s\" TARGET=\"_blank\">%s</A><BR>\n";
    p.out.put(link, ui(TXT_FREE_GUARANTEE_EXTENSION), k.guarantee_url, k.guarantee_url);
    p.out.put(link, ui(TXT_SUPPORT_CONTACTS), k.support_url, k.support_url);
    p.out.put(link, ui(TXT_SALES_CONTACTS), k.sales_url, k.sales_url);
    // Closes the cell and row that either branch at the top has opened.
    p.out.text("</TD></TR>\n");
}

void put_halvern_regions(Page& p) {
    // The order must match that of product_contacts().halvern, because one index picks both the
    // title and the office. The titles are numbered from 1, so index 0 is shown as "1.".
    constexpr UiText REGIONS[] = {TXT_REGION_EMEA, TXT_REGION_AMERICAS, TXT_REGION_JAPAN_ASIA};
    for (int i = 0; i < 3; ++i) {
        const RegionalOffice& o = product_contacts().halvern[i];
        p.out.put("<TR><TD valign=top><h3>%d. %s</h3>\n", i + 1, ui(REGIONS[i]));
        p.out.put("%s<BR>%s<BR>%s<BR>\n", o.office[0], o.office[1], o.office[2]);
        p.out.put("%s %s<BR>\n", ui(TXT_PHONE_COLON), o.phone);
        p.out.put("%s <A HREF=\"mailto:%s\">%s</A><BR>\n", ui(TXT_EMAIL_COLON), o.email, o.email);
        p.out.put("%s <A HREF=\"%s\" TARGET=\"_blank\">%s</A><BR>\n", ui(TXT_WEB_COLON), o.web,
                  o.web);
        // Only the last region, shown as number 3, ends with the advice about local dealers.
        if (i == 2) p.out.put("%s<BR>\n", ui(TXT_CONTACT_LOCAL_DEALER));
        p.out.text("</TD></TR>\n");
    }
}

void put_contact_table(Page& p) {
    const uint8_t* e = g_edition.byte;
    p.out.text("&nbsp;<br><TABLE BORDER=\"0\" CELLPADDING=\"2\">\n");
    // The order of the tests matters. The Qel byte wins over the others; without it, a clear
    // Halvern byte gives the maker block, even when the partner byte is set. Halvern alone gives
    // the regions, and Halvern together with partner leaves the table empty.
    if (e[EDITION_QEL]) {
        // the Qel edition shows its contact data above
    } else if (!e[EDITION_HALVERN]) {
        put_maker_block(p);
    } else if (!e[EDITION_PARTNER]) {
        put_halvern_regions(p);
    }
    p.out.text("</TABLE>\n");
}

void put_device_info(Page& p) {
    const char* text = g_params.info_txt;
    const char* url = g_params.info_url;
    bool has_text = text && text[0];
    bool has_url = url && url[0];
    // With neither value set, the separating line is left out too.
    if (!has_text && !has_url) return;
    p.out.text("<hr><br>");
    if (has_text) {
        p.out.text("<b>");
        p.escaped(text);
        p.out.text("</b>");
    }
    if (has_url) {
        // The scheme is written here, so info_url supplies only what follows it; the same text is
        // then shown as the link.
        p.out.text("&nbsp;<a href=\"http://");
        p.escaped(url);
        p.out.text("\" target=\"_blank\">");
        p.escaped(url);
        p.out.text("</a>\n");
    }
}

// Opens a list for the licence. With `first` set, it adds an inner list of two items and closes
// both lists, so `second` must be set as well. With `first` null the outer list stays open, and
// the caller has to add any further items and close it.
void put_licence(TextOut& out, const char* file, const char* name, const char* first,
                 const char* second) {
    out.put("<ul><li><a href=\"./licenses/%s\" target=\"licence\" onfocus=\"this.blur()\"> %s "
            "</a></li>\n",
            file, name);
    if (first) out.put("<ul><li> %s </li><li> %s </li></ul></ul>\n", first, second);
}

} // namespace

int home_page(HttpConnection& c) {
    Page p(c);
    const uint8_t* e = g_edition.byte;
    p.header();
    p.out.text("&nbsp;<p>");
    // The standard edition requires a clear Pallo byte, so the printer name never appears on a
    // standard home page.
    if (e[EDITION_PALLO]) put_printer_name(p);
    if (e[EDITION_HALVERN] || is_standard_edition()) p.out.text(" <br> ");
    // The Qel edition skips this logo because its own table brings either logos or printer names.
    if (!e[EDITION_QEL]) p.out.text("<IMG SRC=\"logo2.png\"><P>");
    if (e[EDITION_QEL]) put_qel_table(p);
    // The flags are written straight into the free space behind the page, so their length has to
    // be added by hand; without that, the contact table would overwrite them.
    p.out.length += language_flags(p.end(), p.room(), "center");
    // Called for every edition; for Qel it writes just an empty table.
    put_contact_table(p);
    put_device_info(p);
    return p.footer();
}

int manuals_page(HttpConnection& c) {
    Page p(c);
    p.header();
    p.heading(ui(TXT_GENERAL), ui(TXT_MANUALS));
    p.out.put("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tr><td width=600>%s<p>\n",
              ui(TXT_MANUALS_WHERE));
    // The home page URL is written behind the page so far, copied out, then overwritten.
    char home[96];
    // Unlike the flags on the home page, this text is not added to out.length, so the page does
    // not grow and the next write starts at the same place.
    int n = page_url(c, p.end(), PAGE_HOME, c.language);
    // The copy has to be made before put_filled, whose first output would destroy the URL. It
    // keeps at most 95 characters.
    snprintf(home, sizeof home, "%.*s", n, p.end());
    put_filled(p.out, ui(TXT_SUPPORT_LINK_HINT), home);
    p.out.text("</td></tr></TABLE>\n");
    return p.footer();
}

int opensrc_page(HttpConnection& c) {
    Page p(c);
    // A reference and not a copy: heading() and footer() work on p, so both names must share one
    // output length.
    TextOut& out = p.out;
    const ProductContacts& k = product_contacts();
    p.header();
    // The second title and the licence prose are fixed English, while the first title and the
    // maker's address follow the UI language.
    p.heading(ui(TXT_GENERAL), "Open Source Software");
    out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n<tr valign=top>"
             "<td width=860><p>\n");
    const char* h4 = "<h4> %s </h4>\n";
    out.put(h4, "Disclaimer");
    // The prose is passed as an argument, so a percent sign added to it later would not be read as
    // a format.
    out.put("%s<br/>", "This product was developed by the maker named below and contains and "
                       "uses software licensed under various open-source licences.");
    out.put("%s<br/><br/>", "The following Open Source software has been used either in "
                            "unchanged or modified form, and in whole or in parts. Therefore, we "
                            "provide you with the applicable licenses below.");
    out.put(h4, "GNU Licenses");
    out.put("%s<br/>", "For the software under a GNU licence the maker provides the "
                       "corresponding source code and further information on request.");
    out.put("%s<br/>", "You can request the source code and information by sending a written "
                       "request by mail or email to the following addresses:");
    out.put("%s<br/>%s<br/>%s<br/>", ui(TXT_MAKER_NAME), ui(TXT_MAKER_STREET), ui(TXT_MAKER_TOWN));
    out.put("Email: <a href=\"mailto:%s\">%s</a><br/>", k.source_email, k.source_email);
    out.put("%s<br/>", "The request must name the product, its firmware version and your postal "
                       "address. The maker charges for the data carrier, shipping and handling.");
    out.put("%s<br/></br>", "Upon request you will get the source code and additional "
                            "information for a period of three years.");
    put_licence(out, "lgplv21.txt", "GNU LESSER GENERAL PUBLIC LICENSE Version 2.1 (LGPL v2.1)",
                "glibc", "libintl");
    out.put("<ul><li><a href=\"./licenses/gplv2.txt\"  target=\"licence\" "
            "onfocus=\"this.blur()\">%s </a></li>\n",
            "GNU GENERAL PUBLIC LICENSE Version 2 (GPL v2)");
    // Closes both the inner list and the list opened with the GPL link just above.
    out.put("<ul><li> %s </li><li> %s </li></ul></ul>\n", "U-Boot", "Linux kernel");
    out.put(h4, "Further Licenses");
    // The null names leave the list open on purpose: the next entry is a further item of it, and
    // the closing tag there ends it.
    put_licence(out, "openSSLtoolkit.txt", "OpenSSL toolkit", nullptr, nullptr);
    out.put("<li><a href=\"./licenses/wpasupplicant.txt\"  target=\"licence\" "
            "onfocus=\"this.blur()\"> %s </a></li>\n</ul>\n",
            "wpa_supplicant");
    out.text("</td></tr></tbody></TABLE>\n");
    return p.footer();
}

int copyright_page(HttpConnection& c) {
    Page p(c);
    p.header();
    p.out.put("<font size=\"2\">%s</font>\n", ui(TXT_COPYRIGHT));
    return p.footer();
}
