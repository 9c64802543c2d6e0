// The menu frame links.html and the links it is made of.
#include <cctype>
#include <cstring>

#include "base/html_escape.h"
#include "base/text_out.h"
#include "net/interface/interface.h"
#include "params/params.h"
#include "printing/ports/ports.h"
#include "product/product.h"
#include "ui/ui.h"
#include "web/edition.h"
#include "web/frame_pages.h"
#include "web/http_connection.h"
#include "web/page_frame.h"
#include "web/page_table.h"
#include "web/product_contacts.h"

namespace {

// Menu entries by page id (see the page table).
enum MenuPageId : int {
    // These numbers are passed on as page ids, so an entry that moves in the page table must
    // change here too.
    MENU_STATUS_PPORT = 26,
    MENU_STATUS_BONJOUR = 27,
    MENU_STATUS_MAIL = 28,
    MENU_STATUS_JOBS = 29,
    MENU_STATUS_IPV6 = 30,
    MENU_CONFIG_WAVLAN = 32,
    MENU_CONFIG_PPRINTER = 35,
    MENU_CONFIG_TCP = 36,
    MENU_CONFIG_IPV6 = 37,
    MENU_CONFIG_IPSEC = 39,
    MENU_CONFIG_DNS = 59,
    MENU_CONFIG_MAIL = 60,
    MENU_CONFIG_NTP = 61,
    MENU_CONFIG_NOTIFY = 62,
    MENU_CONFIG_BONJOUR = 63,
    MENU_CONFIG_THINPRINT = 87,
};

// Decides which menu links name https and a host. Both ends of the IPsec range are included.
bool goes_over_https(int page_id) {
    return (page_id >= PAGE_IPSEC_FIRST && page_id <= PAGE_IPSEC_LAST) ||
           page_id == PAGE_PROTECTION || page_id == PAGE_AUTHENTICATE;
}

// The host the browser used, from the referer (after "//", up to ':' or '/'), escaped; the
// stored device address when the referer names none.
void put_link_host(const HttpConnection& c, TextOut& out) {
    const char* start = strstr(c.referer, "//");
    if (!start) {
        out.text(c.server_address);
        return;
    }
    start += 2;
    // Quotes, angle brackets and blanks also end the host, so a malformed referer cannot carry
    // more than its first piece into the link. If no such character follows, the rest of the text
    // is taken.
    size_t n = strcspn(start, ":/\"'<> \t\r\n");
    html_escape_put(out, start, n);
}

const char* ui(UiText id) {
    return ui_text(id, UI_TEXT_UTF8, 0);
}

// Everything the menu writes, with the request's language and the list flag.
struct Menu {
    // Both members are references, so a Menu must not outlive the request and the output it was
    // made for.
    HttpConnection& c;
    TextOut& out;

    // The place where the next byte goes. Functions that write there directly do not move it, so
    // their result must be added to out.length before anything else is written.
    char* end() { return out.buffer + out.length; }
    void link(int page_id, const char* text) {
        out.length += menu_link(c, end(), page_id, text, 1, c.language);
    }
    // Closes the list of the section before and opens a new one. The general section has to come
    // first, since it opens the first list without closing any.
    void heading(UiText text) { out.put("<BR></UL><H3>%s</H3><UL>\n", ui(text)); }
};

bool wireless_present() {
    return g_wifi_state != 0;
}

// Chooses between two pictures: state 1 gives "hlvwlan.png", any other state "hlvlan.png". The
// general section builds "wlan.png" or "lan.png" the same way.
const char* wireless_prefix() {
    return g_wifi_state == 1 ? "w" : "";
}

void put_logo(Menu& m) {
    const uint8_t* e = g_edition.byte;
    // These editions get no logo, even if another edition flag is set as well.
    if (e[EDITION_QEL] || e[EDITION_PARTNER]) return;
    if (is_standard_edition()) {
        m.out.put("<A HREF=\"%s\" TARGET=\"_blank\"><IMG SRC=\"logo1.png\" BORDER=\"0\"></A>\n",
                  product_contacts().maker_web);
    } else if (!wireless_present()) {
        m.out.text("<IMG SRC=\"logo1.png\" BORDER=\"0\">\n");
    } else {
        m.out.put("<img src=\"hlv%slan.png\" border=\"0\">\n", wireless_prefix());
    }
}

// There may be no active port, and a port may leave out either operation. Both pointers are
// therefore tested before the first call, and both answers must be yes.
bool printer_web_channel() {
    PeripheralIO* p = port_active(0);
    return p && p->ops && p->ops->offers_web_channel && p->ops->is_zelo &&
           p->ops->offers_web_channel(p) && p->ops->is_zelo(p);
}

// Only "en" and "jp" have pages of their own; every other language code shares one. The language
// must not be null, as strcmp reads it.
const char* download_page(const char* language) {
    const ProductContacts& contacts = product_contacts();
    if (strcmp(language, "en") == 0) return contacts.download_en;
    if (strcmp(language, "jp") == 0) return contacts.download_jp;
    return contacts.download_other;
}

void put_general_section(Menu& m) {
    const uint8_t* e = g_edition.byte;
    m.out.put("</CENTER>\n<H3>%s", ui(TXT_GENERAL));
    // The partner edition has no logo from put_logo, so the network picture appears beside this
    // heading instead.
    if (e[EDITION_PARTNER] && wireless_present())
        m.out.put("<img src=\"%slan.png\" border=\"0\" align=\"right\">\n", wireless_prefix());
    m.out.text("</H3><UL PLAIN>\n");
    m.link(PAGE_HOME, ui(TXT_HOME));
    if (printer_web_channel())
        m.out.put("<LI><A HREF=/%s/ TARGET=\"_blank\">%s</A>\n", "peripheral", ui(TXT_PRINTER));
    // A Halvern edition links to the manuals page on the device, or to none if it is also a
    // partner edition. Other editions link to the download page for the language, except QEL,
    // which gets no entry.
    if (e[EDITION_HALVERN]) {
        if (!e[EDITION_PARTNER]) m.link(PAGE_MANUALS, ui(TXT_MANUALS));
    } else if (!e[EDITION_QEL]) {
        m.out.put("<LI><A HREF=\"%s\" TARGET=\"_blank\">%s</A>\n", download_page(m.c.language),
                  ui(TXT_MANUALS));
    }
    if (!e[EDITION_HALVERN]) m.link(PAGE_OPENSRC, ui(TXT_OPEN_SOURCE));
}

void put_status_section(Menu& m) {
    m.heading(TXT_STATUS);
    m.link(PAGE_STATUS_GENERAL, ui(TXT_GENERAL));
    if (wireless_present()) m.link(PAGE_STATUS_WAVELAN, ui(TXT_WIRELESS));
    m.link(MENU_STATUS_PPORT, ui(TXT_PRINTER_PORT_TITLE));
    // IPv6 and IPsec status appear only while the feature is on. The configuration section lists
    // both regardless, so they can be reached while off.
    if (g_params.ipv6) m.link(MENU_STATUS_IPV6, "IPv6");
    if (g_params.ipsec) m.link(PAGE_IPSEC_FIRST, "IPsec");
    m.link(MENU_STATUS_BONJOUR, "Bonjour");
    m.link(MENU_STATUS_MAIL, ui(TXT_MAIL));
    m.link(MENU_STATUS_JOBS, ui(TXT_JOB_HISTORY_TITLE));
}

void put_configuration_section(Menu& m) {
    m.heading(TXT_CONFIGURATION);
    m.link(PAGE_CONFIG_GENERAL, ui(TXT_GENERAL));
    if (wireless_present()) m.link(MENU_CONFIG_WAVLAN, ui(TXT_WIRELESS));
    if (!g_edition.byte[EDITION_HALVERN]) m.link(MENU_CONFIG_PPRINTER, ui(TXT_PRINTER_PORT_TITLE));
    m.link(MENU_CONFIG_TCP, ui(TXT_TCP_IP));
    m.link(MENU_CONFIG_IPV6, ui(TXT_IPV6));
    m.link(MENU_CONFIG_IPSEC, "IPsec");
    m.link(MENU_CONFIG_BONJOUR, "Bonjour");
    m.link(MENU_CONFIG_DNS, ui(TXT_DNS));
    m.link(MENU_CONFIG_MAIL, ui(TXT_MAIL));
    // Link texts are written without escaping, so this one can hold a character reference, and any
    // other text passed must already be valid HTML.
    m.link(MENU_CONFIG_THINPRINT, "ThinPrint&#174;");
    m.link(MENU_CONFIG_NTP, ui(TXT_TIME));
    m.link(MENU_CONFIG_NOTIFY, ui(TXT_NOTIFICATION));
    // Not m.link, which would load the page inside the "Main" frame. https_link replaces the whole
    // window, so the frames around the page come over https too. Its length must be added by hand.
    m.out.length += https_link(m.c, m.end(), PAGE_PROTECTION, ui(TXT_PROTECTION), 1, m.c.language);
    m.link(PAGE_LPRINTER1, ui(TXT_LOGICAL_PRINTERS));
    m.link(PAGE_CERTS, ui(TXT_CERTIFICATES));
}

void put_actions_section(Menu& m) {
    m.heading(TXT_ACTIONS);
    m.link(PAGE_RESTART, ui(TXT_RESTART));
    m.link(PAGE_DEFAULT, ui(TXT_DEFAULT_SETTINGS_TITLE));
    m.link(PAGE_UPDATE, ui(TXT_DOWNLOAD_AREA));
}

} // namespace

// Writes one link at destination, which must lie inside the connection's output, as page_room
// measures what is left there. It returns the number of characters written and leaves counting
// them to the caller; with no room it writes nothing and returns 0.
int menu_link(const HttpConnection& connection, char* destination, int page_id, const char* text,
              int list, const char* language) {
    size_t room = page_room(connection, destination);
    if (room == 0) return 0;
    TextOut out(destination, room);
    out.put("%s<A HREF=\"", list ? "<LI>" : "");
    if (goes_over_https(page_id)) {
        out.text("https://");
        put_link_host(connection, out);
        out.put(":%d", 443);
    }
    // Without a language the link is the bare page name; with one, page_url builds the address and
    // writes it straight into the buffer.
    if (language) {
        out.length += page_url(connection, destination + out.length, page_id, language);
    } else {
        out.put("/%s", page_name(page_id));
    }
    out.put("\" TARGET=\"%s\">%s</A>\n", "Main", text);
    return static_cast<int>(out.length);
}

int https_link(const HttpConnection& connection, char* destination, int page_id, const char* text,
               int list, const char* language) {
    size_t room = page_room(connection, destination);
    if (room == 0) return 0;
    TextOut out(destination, room);
    out.put("%s<a href=\"https://", list ? "<LI>" : "");
    put_link_host(connection, out);
    out.put(":%d/index_%s.html?mf=%d\" target=\"_top\">%s</a>\n", 443, page_language(language),
            page_id, text);
    return static_cast<int>(out.length);
}

int menu_page(HttpConnection& c) {
    char* start = c.output;
    TextOut out(start, PAGE_OUTPUT_SIZE);
    Menu m{c, out};
    // Writes at the start of the buffer, so it has to run before anything is put into out. Adding
    // its length makes the logo follow the header.
    out.length += page_header(c, start, PAGE_NOT_FOUND, nullptr, 0);
    put_logo(m);
    put_general_section(m);
    put_status_section(m);
    put_configuration_section(m);
    put_actions_section(m);
    out.length += page_footer(c, m.end());
    return static_cast<int>(out.length);
}
