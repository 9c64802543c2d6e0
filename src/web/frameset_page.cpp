// The index frameset: menu on the left, the main frame and the copyright frame below it.
#include <cstdlib>
#include <cstring>

#include "base/text_out.h"
#include "ui/ui.h"
#include "web/frame_pages.h"
#include "web/http_connection.h"
#include "web/page_frame.h"
#include "web/page_table.h"

namespace {

// The page N of a query "mf=N" when N names a page; 0 otherwise.
int main_frame_request(const char* query) {
    // The prefix must open the query, so "x=1&mf=12" gives 0 just as a null query does.
    if (!query || strncmp(query, "mf=", 3) != 0) return 0;
    char* end = nullptr;
    long id = strtol(query + 3, &end, 10);
    // strtol stops at the first non-digit: "mf=12&x=1" gives 12, while "mf=" leaves `end` where it
    // began and gives 0. The range is tested on the long, before the cast to int, so a number too
    // large for either type is rejected too.
    if (end == query + 3 || id <= 0 || id >= PAGE_NOT_FOUND) return 0;
    // An id within the range can still have an empty name; it counts as no request.
    return page_name(static_cast<int>(id))[0] ? static_cast<int>(id) : 0;
}

} // namespace

int index_frameset_page(HttpConnection& c, int main_page) {
    char* start = c.output;
    if (!start) return 0;
    TextOut out(start, PAGE_OUTPUT_SIZE);
    auto url = [&](int page_id) {
        // page_url writes directly behind the text so far. Adding its result to out.length keeps
        // TextOut in step; otherwise the next put or text would overwrite the URL.
        out.length += page_url(c, start + out.length, page_id, c.language);
    };
    out.put("HTTP/1.0 200 OK\r\nContent-type: text/html\r\n\r\n<HTML><HEAD><META "
            "HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET=UTF-8\">\n<TITLE>%s</TITLE>"
            "</HEAD>\n<FRAMESET COLS=\"220,*\" BORDER=\"0\" FRAMEBORDER=\"0\">\n<FRAME SRC=\"",
            ui_text(TXT_PRINT_SERVER_HOMEPAGE, UI_TEXT_UTF8, 0));
    url(PAGE_LINKS);
    out.text("\">\n<FRAMESET ROWS=\"*,48\" BORDER=\"0\" FRAMEBORDER=\"0\">\n<FRAME SRC=\"");
    url(main_page);
    out.put("\" NAME=\"%s\">\n<FRAME SRC=\"", "Main");
    url(PAGE_COPYRIGHT);
    out.text("\" SCROLLING=NO></FRAMESET>\n</FRAMESET>\n</HTML>\r\n\r\n");
    return static_cast<int>(out.length);
}

int index_page(HttpConnection& c) {
    int main_page = main_frame_request(c.query);
    // 0 stands for every rejected query, so "mf=0" or "mf=abc" shows the home page rather than an
    // error.
    return index_frameset_page(c, main_page ? main_page : PAGE_HOME);
}

void frame_pages_register() {
    page_generator_register(PAGE_INDEX, PAGE_INDEX, index_page);
    page_generator_register(PAGE_LINKS, PAGE_LINKS, menu_page);
    page_generator_register(PAGE_HOME, PAGE_HOME, home_page);
    page_generator_register(PAGE_MANUALS, PAGE_MANUALS, manuals_page);
    page_generator_register(PAGE_OPENSRC, PAGE_OPENSRC, opensrc_page);
    page_generator_register(PAGE_COPYRIGHT, PAGE_COPYRIGHT, copyright_page);
}
