// The 400, 401, 403, 404 and 405 pages.
#include "web/error_pages.h"

#include <cstdarg>
#include <cstdio>

#include "base/html_escape.h"
#include "base/text_out.h"
#include "params/params.h"
#include "ui/ui.h"
#include "web/http_connection.h"

namespace {

// Builds complete HTTP answers, status line and headers included, in the connection's output area.
// Each page starts at offset 0, so it replaces whatever was written there before, and passes the
// length from one put call to the next until the footer is added. Text that comes from outside the
// page, such as a message, page name or system name, is escaped into a local buffer first.
constexpr const char* PAGE_COLOUR = "#F1F1F1";
constexpr const char* PAGE_FOOTER = "</body></html>\r\n\r\n";
constexpr int TEXT_UNAUTHORIZED = 16;
constexpr int TEXT_NOT_FOUND = 364;
constexpr int TEXT_NOT_ON_SERVER = 365;

// Appends to the output area at `at`; the new length (never past the area).
int put(HttpConnection& c, int at, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The attribute on the declaration has the compiler check the arguments against the format. The
// result must be passed as the next `at`, or the following text would overwrite this one.
int put(HttpConnection& c, int at, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    at = text_vappend(c.output, PAGE_OUTPUT_SIZE, at, format, ap);
    va_end(ap);
    return at;
}

const char* text(int id) {
    return ui_text(id, UI_TEXT_UTF8, -1);
}

} // namespace

int error_page_400(HttpConnection& c) {
    int n = put(c, 0,
                "HTTP/1.0 400 Bad Request\r\nContent-type: text/html\r\nPragma: no-cache\r\n\r\n"
                "<HTML><HEAD><TITLE>400 Bad Request</TITLE></HEAD><BODY BGCOLOR=\"%s\">\n"
                "<H1>400 Bad Request</H1>\n",
                PAGE_COLOUR);
    return put(c, n, "%s", PAGE_FOOTER);
}

int error_page_403(HttpConnection& c, const char* message) {
    char heading[256];
    // A null message gives an empty heading, and the 256 bytes of the buffer limit the length of a
    // long one.
    html_escape(message ? message : "", heading, sizeof heading);
    int n = put(c, 0,
                "HTTP/1.1 403 Forbidden\r\nContent-type: text/html\r\nPragma: no-cache\r\n\r\n"
                "<HTML> 403 Forbidden <HEAD>\r\n<TITLE> Forbidden </TITLE></HEAD> "
                "<BODY BGCOLOR=\"%s\">\r\n<H1>%s</H1>\r\n",
                PAGE_COLOUR, heading);
    return put(c, n, "%s", PAGE_FOOTER);
}

int error_page_404(HttpConnection& c) {
    // Six bytes for each byte of the name leave room for one made up of nothing but quotes, each
    // written as a six-character entity.
    char name[sizeof c.page_name * 6];
    html_escape(c.page_name, name, sizeof name);
    int n = put(c, 0,
                "HTTP/1.0 404 Not found\r\nContent-type: text/html\r\nPragma: no-cache\r\n\r\n"
                "<HTML><HEAD><TITLE>404 %s</TITLE></HEAD><BODY BGCOLOR=\"%s\">\n<H1>404 %s</H1>\n",
                text(TEXT_NOT_FOUND), PAGE_COLOUR, text(TEXT_NOT_FOUND));
    // The name is an argument and not part of the format, so a percent sign in it is printed as it
    // stands.
    n = put(c, n, "/%s %s\n", name, text(TEXT_NOT_ON_SERVER));
    return put(c, n, "%s", PAGE_FOOTER);
}

int error_page_405(HttpConnection& c) {
    int n = put(c, 0,
                "HTTP/1.0 405 Method Not Allowed\r\nContent-type: text/html\r\nPragma: "
                "no-cache\r\n\r\n<HTML><HEAD><TITLE>405 Method Not Allowed</TITLE></HEAD>"
                "<BODY BGCOLOR=\"%s\">\n<H1>405 Method Not Allowed</H1>\n",
                PAGE_COLOUR);
    return put(c, n, "%s", PAGE_FOOTER);
}

int error_page_401(HttpConnection& c) {
    char realm[256];
    // A null sys_name gives an empty realm, so the header is still well formed.
    html_escape(g_params.sys_name ? g_params.sys_name : "", realm, sizeof realm);
    // The realm sits in a header line: a line break in the name must not end it early.
    for (char* p = realm; *p; ++p)
        if (*p == '\r' || *p == '\n') *p = ' ';
    // The empty line after the realm ends the headers, and the body brings its own closing tags,
    // so this page needs no second put call.
    return put(c, 0,
               "HTTP/1.0 401 Unauthorized\r\nContent-type: text/html\r\nPragma: no-cache\r\n"
               "WWW-Authenticate: Basic realm=\"%s\"\r\n\r\n<HTML><HEAD><TITLE>401 %s</TITLE>"
               "</HEAD><BODY BGCOLOR=\"%s\">\n<H1>401 %s</H1>\n</body></html>\r\n\r\n",
               realm, text(TEXT_UNAUTHORIZED), PAGE_COLOUR, text(TEXT_UNAUTHORIZED));
}
