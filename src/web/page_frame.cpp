// Page frame: page URLs, the HTTP and HTML head with style sheet and refresh, the page footer
// and the heading table.
#include "web/page_frame.h"

#include <cctype>
#include <cstring>

#include "base/html_escape.h"
#include "base/text_out.h"
#include "firmware/firmware.h"
#include "params/params.h"
#include "product/product.h"
#include "ui/ui.h"
#include "web/http_connection.h"
#include "web/page_table.h"
#include "web/request_site.h"

namespace {

// Writes the parts of a page straight into the connection's output area. A page writer asks
// page_room how much is left from its destination, wraps that stretch in a TextOut, fills it and
// returns the length, by which the caller moves on; outside the area it writes nothing and returns
// 0. page_header takes the longest path: it calls put_refresh for the reload line, which calls
// page_url to finish the address in the same buffer. html_page_heading gets no connection and
// relies on the capacity it is given.
constexpr int REFRESH_NONE = PAGE_NOT_FOUND;

const char STYLE_GENERAL[] =
    "<STYLE TYPE=\"text/css\">\n"
    "A:link, A:visited {color:#0000E1; text-decoration:none}\n"
    "A:hover, A:active, A:focus {color:#1B98F8; text-decoration:none}\n"
    "PRE {font-family:\"Courier New\"; font-size:10pt; font-weight:normal; color:#000000}\n"
    "BODY {font-family:Arial, Helvetica, sans-serif; background-color:#F1F1F1}\n"
    ".b1 {color:#465D6E; font-size:1.7em; font-weight:bold}\n"
    "h3 {color:#465D6E}\n"
    "</STYLE>";

const char STYLE_HALVERN[] =
    "<STYLE TYPE=\"text/css\">\n"
    "A:link, A:visited {color:#0000E1; text-decoration:none}\n"
    "A:hover, A:active, A:focus {color:#1B98F8; text-decoration:none}\n"
    "PRE {font-family:\"Courier New\"; font-size:10pt; font-weight:normal; color:#000000}\n"
    "BODY {font-family:Arial, Helvetica, sans-serif; background-color:#FFFFFF}\n"
    ".b1 {color:#262626; font-size:1.7em; font-weight:bold}\n"
    "h3 {color:#262626}\n"
    "</STYLE>";

// Seconds until the browser reloads. The flash state counts for PAGE_STATUS_GENERAL alone: 25 once
// it is FLASH_WRITTEN, otherwise 5.
int refresh_delay(int page_id) {
    if (page_id == PAGE_STATUS_WAVELAN || page_id == PAGE_UPDATE1) return 1;
    if (page_id == PAGE_STATUS_GENERAL) return g_flash_write_state == FLASH_WRITTEN ? 25 : 5;
    return 5;
}

// Characters that end a referer piece: nothing of it may close an attribute or open markup.
bool ends_attribute_text(char c) {
    // NUL counts as an end too, which stops the scan in referer_origin_length when no path follows
    // the host.
    return c == '\0' || c == '"' || c == '\'' || c == '<' || c == '>' || c == ' ' || c == '\r' ||
           c == '\n';
}

// Length of the referer's origin (scheme, host and port) at text, or 0 when the referer has
// no "scheme://host" form.
size_t referer_origin_length(const char* text) {
    const char* slash = strchr(text, '/');
    // The first slash must open a "//" with a colon before it. slash == text is tested before
    // slash[-1], so a referer starting with a slash is not read before its start.
    if (!slash || slash[1] != '/' || slash == text || slash[-1] != ':') return 0;
    for (const char* c = text; c < slash - 1; ++c)
        if (!isalpha(static_cast<unsigned char>(*c))) return 0;
    size_t n = static_cast<size_t>(slash + 2 - text);
    while (!ends_attribute_text(text[n]) && text[n] != '/')
        ++n;
    return n > static_cast<size_t>(slash + 2 - text) ? n : 0;
}

// The refresh goes back to where the browser reached the device when its referer names the
// host and port of this request; to the device's own address otherwise (never to another site).
void put_refresh(const HttpConnection& c, TextOut& out, int refresh_page) {
    int delay = refresh_delay(refresh_page);
    const char* referer = c.referer;
    while (*referer == ' ' || *referer == '\t')
        ++referer;
    // 0 stands for a foreign referer as well as for one without a usable origin; both fall through
    // to the device's own address.
    size_t origin = referer_is_own(c) ? referer_origin_length(referer) : 0;
    if (origin > 0) {
        out.put("<META HTTP-EQUIV=\"Refresh\" content=\"%d; url=", delay);
        // Just the origin is copied, because page_url supplies the path. The content attribute
        // stays open in all three branches until the closing quote after the URL.
        html_escape_put(out, referer, origin);
    } else if (c.runs_tls()) {
        out.put("<META HTTP-EQUIV=\"Refresh\" content=\"%d; url=%s://%s:%d", delay, "https",
                c.server_address, 443);
    } else {
        out.put("<META HTTP-EQUIV=\"Refresh\" content=\"%d; url=%s://%s:%d", delay, "http",
                c.server_address, g_params.http_port);
    }
    // page_url writes at the end of out without updating it, so the length is added here;
    // otherwise the closing quote would overwrite the URL. Both count their room to the same end
    // of the output area.
    out.length += page_url(c, out.buffer + out.length, refresh_page, c.language);
    out.text("\">\n");
}

// The CORS origin as a header value: it ends at the first control character.
void put_cors_origin(TextOut& out, const char* origin) {
    size_t n = 0;
    // A CR or LF ends the value, so what follows cannot become a header line of its own. The cast
    // keeps bytes from 0x80 up, which would compare as negative where char is signed.
    while (origin[n] && static_cast<unsigned char>(origin[n]) >= ' ')
        ++n;
    out.text("Access-Control-Allow-Origin: ");
    out.text_n(origin, n);
    out.text("\r\n");
}

} // namespace

void page_text_put(TextOut& out, const char* text) {
    out.text(text ? text : "(null)");
}

const char* page_language(const char* language) {
    // The tests run left to right, so a shorter string fails at its NUL before language[2] is
    // read. "de" comes back as the same pointer; "deu" or null gives the UI language, with "en" as
    // the last resort.
    if (language && isalpha(static_cast<unsigned char>(language[0])) &&
        isalpha(static_cast<unsigned char>(language[1])) && language[2] == '\0')
        return language;
    const char* current = language_code();
    return current && current[0] ? current : "en";
}

size_t page_room(const HttpConnection& connection, const char* destination) {
    const char* start = connection.output;
    // The start gives PAGE_OUTPUT_SIZE, the last byte gives 1 and one past it gives 0.
    if (!start || !destination || destination < start || destination >= start + PAGE_OUTPUT_SIZE)
        return 0;
    return static_cast<size_t>(start + PAGE_OUTPUT_SIZE - destination);
}

int page_url(const HttpConnection& connection, char* destination, int page_id,
             const char* language) {
    size_t room = page_room(connection, destination);
    if (room == 0) return 0;
    TextOut out(destination, room);
    const char* name = page_name(page_id);
    size_t length = strlen(name);
    out.text("/");
    // "status/general.html" with "de" becomes "/status/general_de.html", while "logo1.png" just
    // gains the slash. The length test keeps the comparison from starting before a short name.
    if (length >= 5 && strcmp(name + length - 5, ".html") == 0) {
        out.text_n(name, length - 5);
        out.text("_");
        out.text(page_language(language));
        out.text(".html");
    } else {
        out.text(name);
    }
    return static_cast<int>(out.length);
}

int page_header(const HttpConnection& connection, char* destination, int refresh_page,
                const char* comment, int onload) {
    size_t room = page_room(connection, destination);
    if (room == 0) return 0;
    TextOut out(destination, room);
    out.text("HTTP/1.0 200 OK\r\nContent-type: text/html\r\nPragma: no-cache\r\n");
    // Has to come before the next text, whose leading CR LF is the blank line that ends the
    // headers.
    if (connection.cors_origin[0]) put_cors_origin(out, connection.cors_origin);
    out.text("\r\n<!DOCTYPE html>\r\n<HTML><HEAD>\n");
    if (comment) out.put("<!--%s-->\n", comment);
    out.text("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET=UTF-8\">\n");
    if (refresh_page != REFRESH_NONE) put_refresh(connection, out, refresh_page);
    out.text(" ");
    out.text(g_edition.byte[EDITION_HALVERN] ? STYLE_HALVERN : STYLE_GENERAL);
    // The body tag is left open so that onload can still join it as an attribute; the next ">"
    // closes it either way.
    out.text("\n </head><body ");
    if (onload) out.text("onload=\"javascript:preCheck()\"");
    out.text("><center>\n");
    return static_cast<int>(out.length);
}

int page_footer(const HttpConnection& connection, char* destination) {
    size_t room = page_room(connection, destination);
    if (room == 0) return 0;
    TextOut out(destination, room);
    out.text("</body></html>\r\n\r\n");
    return static_cast<int>(out.length);
}

// The titles, address and extra are copied as they are, so markup in them takes effect.
int html_page_heading(char* destination, size_t capacity, const char* left_title,
                      const char* right_title, const char* address, const char* extra) {
    if (capacity == 0) return 0;
    const char* font = "<B><FONT COLOR=#808080>";
    const char* font_end = "</FONT></B>";
    TextOut out(destination, capacity);
    out.text("<table width=\"100%\" border=\"0\" cellpadding=\"2\">");
    out.text("<tr class=\"b1\"><th align=\"left\">");
    page_text_put(out, left_title);
    out.text("</th><th align=\"right\">");
    page_text_put(out, right_title);
    out.text("</th></tr>\n<tr><td align=\"left\">");
    out.text(font);
    page_text_put(out, ui_text(TXT_PRINT_SERVER, UI_TEXT_UTF8, 0));
    out.text(" ");
    page_text_put(out, address);
    out.text(font_end);
    out.text("</td><td align=\"right\">");
    // Without an extra text the cell stays empty but is still written, so the row keeps its two
    // columns.
    if (extra) {
        out.text(font);
        out.text(extra);
        out.text(font_end);
    }
    out.text("</td>\n</tbody></TABLE>\n <hr>\n");
    return static_cast<int>(out.length);
}
