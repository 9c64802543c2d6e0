// The "DNS Cache" section of the info pages, as text or HTML.
#include "net/dns/dns_internal.h"

#include "base/html_escape.h"
#include "base/html_row.h"
#include "base/ipv4_text.h"
#include "base/text_out.h"
#include "kernel/line_end.h"

#include <cstring>

namespace {

// Whole seconds left, rounded up; 0 for an expired or unused row.
int seconds_left(const DnsCacheEntry& row, Ticks now) {
    if (row.expiry == 0 || now > row.expiry) return 0;
    Ticks left = row.expiry - now;
    // At 100 ticks per second, 101 ticks left show as 2 and 1 tick as 1. Exactly at expiry the
    // result is 0, though a lookup still accepts the row.
    return static_cast<int>((left + TICKS_PER_SECOND - 1) / TICKS_PER_SECOND);
}

void text_page(TextOut& out, Ticks now) {
    out.text("---------------------------------------------------------------\n");
    // The padded blank fills 28 columns, which with the word name makes the 32 of the name column
    // below.
    out.put("DNS Cache\n\n#   name%*c   IP Address        ttl (secs)\n\n", 28, ' ');
    for (int i = 0; i < DNS_CACHE_ROWS; ++i) {
        const DnsCacheEntry& row = *dns_cache_row(i);
        // Expired rows stay listed with their old name and 0 seconds.
        out.put("%d   %-32s   %s   %d\n", i, row.name, ipv4_text(row.address, 1),
                seconds_left(row, now));
    }
}

void html_page(TextOut& out, Ticks now) {
    out.put("<HR><H3>%s</H3>\n%s", "DNS Cache",
            "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    static const int widths[] = {50, 100, 100, 100, 0};
    out.fill(256, [](char* at, size_t room) { html_th_row(at, room, widths); });
    out.put("<TR ALIGN=LEFT><TH>#<TH>%-32s<TH>%s<TH>%s\n", "name", "IP address", "ttl (secs)");
    for (int i = 0; i < DNS_CACHE_ROWS; ++i) {
        const DnsCacheEntry& row = *dns_cache_row(i);
        // Six bytes for each name byte leave room for an entity as long as the one for a double
        // quote.
        char name[DNS_NAME_SIZE * 6]; // a name came from a server: escaped
        html_escape(row.name, name, sizeof name);
        out.put("<TR><TD>%d<TD>%-32s<TD>%s<TD>%d\n", i, name, ipv4_text(row.address, 1),
                seconds_left(row, now));
    }
    out.text("</tbody></TABLE>\n");
}

} // namespace

int dns_cache_page(char* buffer, size_t capacity, int mode) {
    if (!buffer || capacity == 0) return 0;
    TextOut out(buffer, capacity);
    // Only text output follows the configured line end; HTML keeps plain newlines.
    out.crlf = mode != 2 && strcmp(text_line_end(), "\r\n") == 0;
    // One clock reading serves the whole page, so the rows' remaining times are comparable.
    Ticks now = clock_ticks();
    if (mode == 2)
        html_page(out, now);
    else
        text_page(out, now);
    return static_cast<int>(out.length);
}
