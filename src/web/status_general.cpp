// status/general.html, status/bonjour.html, status/mail.html and status/ipv6.html.
#include <cstdio>
#include <cstring>

#include "base/text_out.h"
#include "kernel/kernel.h"
#include "net/interface/interface.h"
#include "net/ipconfig/ipconfig.h"
#include "net/time/time_base.h"
#include "pages/pages.h"
#include "pages/status_blocks.h"
#include "params/params.h"
#include "printing/ports/port_names.h"
#include "printing/ports/ports.h"
#include "product/product.h"
#include "ui/ui.h"
#include "web/http_connection.h"
#include "web/page_frame.h"
#include "web/status_frame.h"
#include "web/status_pages.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// Builds four status pages in the connection's output area: each starts a StatusPageOut, writes
// its heading with begin, adds the body and returns the length from finish. The general page reads
// the product, parameter and software globals. The Bonjour and mail pages first ask for a ready
// HTML block and fall back to simpler output when none is given. The IPv6 page lists the wired
// interface's addresses, then the route rows.
constexpr size_t DATE_TEXT_SIZE = 49;
constexpr size_t BLOCK_LIMIT = 16384; // a block of another subsystem gets at most this much

// Opens a row and stops inside its value cell, so the caller must write the value next. No end
// tags are written: in HTML the next row or the end of the table closes them.
void row_start(StatusPageOut& p, int label) {
    p.out.text("<TR><TD> ");
    page_text_put(p.out, page_text_of(label));
    p.out.text("<TD> ");
}

// The text form of a block inside <pre>, for a subsystem that gives no HTML form.
void put_text_block(StatusPageOut& p, int kind) {
    char* text = new char[BLOCK_LIMIT];
    // A result of 0 or less writes nothing, not even the pre element; status_mail_page relies on
    // this to notice that there was no text.
    int n = status_block_write(kind, text, BLOCK_LIMIT, 0);
    if (n > 0) {
        p.out.text("<pre>");
        p.escaped_n(text, static_cast<size_t>(n));
        p.out.text("</pre>\n");
    }
    delete[] text;
}

// The block of a later subsystem in HTML form; false when none was given.
bool put_html_block(StatusPageOut& p, int kind) {
    // Starts at -1 so that the block counts as not given until the writer reports a length. A
    // block that is given but empty returns 0 and still suppresses the caller's fallback.
    int written = -1;
    p.fill([kind, &written](char* at, size_t capacity) {
        written = status_block_write(kind, at, capacity, STATUS_BLOCK_HTML);
    });
    return written >= 0;
}

// The Bonjour names from the mDNS responder's values while it gives no block of its own.
void put_bonjour_names(StatusPageOut& p) {
    const MdnsPageSource& mdns = mdns_page_source();
    p.out.text("<BR>\n");
    if (!g_params.bonjour || !mdns.present || !mdns.present()) {
        p.out.put("<HR> %s", page_text_of(TXT_NOT_ACTIVE));
        p.out.text("<HR>");
        return;
    }
    p.out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    const int widths[] = {160, 0};
    p.width_row(widths);
    int ports = ports_count();
    for (int i = 0; i < ports; ++i) {
        // A missing name function or a null name shows as an empty pair of quotes. The port name
        // goes into the label only when there are several ports to tell apart.
        const char* name = mdns.instance_name ? mdns.instance_name(i) : nullptr;
        p.out.put("<TR><TD>%s ", page_text_of(TXT_BONJOUR_NAME));
        if (ports > 1) p.escaped(port_name(i));
        p.out.text("<TD> \"");
        p.escaped(name ? name : "");
        p.out.text("\"\n");
    }
    p.out.text("</tbody></TABLE>\n<HR>");
}

void put_ipv6_addresses(StatusPageOut& p) {
    Node list;
    if_addr_list(&list, g_software_params.wired_if);
    for (Node* n = list.next; n != &list;) {
        // Read before the entry is unlinked and deleted, because the node cannot be followed
        // afterwards. Entries of other address families are freed too, so the list is empty when
        // the loop ends.
        Node* next = n->next;
        auto* entry = static_cast<IfAddrEntry*>(n);
        if (entry->address.ss_family == AF_INET6) {
            char text[INET6_ADDRSTRLEN] = "";
            const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&entry->address);
            inet_ntop(AF_INET6, &a6->sin6_addr, text, sizeof text);
            p.out.put("%s<br>", text);
        }
        n->unlink();
        delete entry;
        n = next;
    }
}

} // namespace

int status_general_page(HttpConnection& c) {
    StatusPageOut p(c);
    p.begin(page_text_of(TXT_GENERAL));
    p.out.text("<BR><table border=\"0\" cellpadding=\"2\" width=\"80%\">"
               "<tbody valign=\"center\">\n");
    row_start(p, TXT_DEFAULT_PRINT_SERVER_NAME);
    p.escaped(g_product.default_name);
    row_start(p, TXT_HARDWARE_ADDRESS);
    p.out.text(mac_text(g_product.ethaddr0));
    row_start(p, TXT_SERIAL_NUMBER);
    // Zero-padded fields run together without separators: project 12, year 2020, month 3 and
    // serial 45 give "012", "2020", "03" and "00045", shown as 01220200300045. The widths are
    // minimums, so a larger number lengthens the text.
    p.out.put("%03d%04d%02d%05ld", static_cast<int>(g_product.hw_project),
              static_cast<int>(g_product.year), static_cast<int>(g_product.month),
              static_cast<long>(g_product.serial_no));
    row_start(p, TXT_PRINT_SERVER_MODEL);
    p.escaped(g_product.product_name);
    row_start(p, TXT_DESCRIPTION);
    p.escaped(g_params.sys_descr ? g_params.sys_descr : "");
    row_start(p, TXT_SOFTWARE_VERSION);
    // The length is bounded by the array's size, so a version that fills the array without a NUL
    // is not read past its end.
    p.escaped_n(g_software_params.version,
                strnlen(g_software_params.version, sizeof g_software_params.version));
    row_start(p, TXT_HARDWARE_VERSION);
    p.out.put("%d.%d", static_cast<int>(g_product.hw_major), static_cast<int>(g_product.hw_minor));
    row_start(p, TXT_NETWORK);
    p.fill([](char* at, size_t capacity) { net_linkStr(at, capacity, 1); });
    p.out.text("\n");
    row_start(p, TXT_DATE_AND_TIME);
    char date[DATE_TEXT_SIZE];
    time_format(date, sizeof date, clock_ticks(), "%FT%T%z %Z");
    p.escaped(date);
    p.out.text("</tbody></TABLE>\n<HR>");
    return p.finish();
}

int status_bonjour_page(HttpConnection& c) {
    StatusPageOut p(c);
    p.begin("Bonjour");
    if (!put_html_block(p, STATUS_BLOCK_BONJOUR)) put_bonjour_names(p);
    return p.finish();
}

int status_mail_page(HttpConnection& c) {
    StatusPageOut p(c);
    p.begin(page_text_of(TXT_MAIL));
    if (!put_html_block(p, STATUS_BLOCK_MAIL)) {
        p.out.text("<BR>\n");
        // Remembered to see whether the text form added anything; if the length is unchanged, the
        // page says that mail is not active.
        size_t before = p.out.length;
        put_text_block(p, STATUS_BLOCK_MAIL);
        if (p.out.length == before) p.out.put("%s", page_text_of(TXT_NOT_ACTIVE));
        p.out.text("<HR>");
    }
    return p.finish();
}

int status_ipv6_page(HttpConnection& c) {
    StatusPageOut p(c);
    p.begin("IPv6");
    p.out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    const int widths[] = {130, 130, 0};
    p.width_row(widths);
    // With IPv6 switched off the table keeps only its width row, and the closing tags below still
    // match.
    if (g_params.ipv6) {
        p.out.put("\n<TR><TD>%s<TD>", page_text_of(TXT_IPV6_ADDRESSES));
        put_ipv6_addresses(p);
        p.fill([](char* at, size_t capacity) { ipv6_route_rows(at, capacity, 2); });
    }
    p.out.text("</TD></TR></tbody></TABLE>\n<BR><hr>");
    return p.finish();
}
