// A page under construction at a connection's output area: header, heading, text and footer,
// never past the area. The status, info, action, upload and fixed pages all write through it.
#pragma once
#include <cstddef>
#include <cstring>

#include "base/text_out.h"
#include "ui/ui.h"
#include "web/http_connection.h"
#include "web/page_table.h"

struct PageOut {
    HttpConnection& c;
    TextOut out;

    explicit PageOut(HttpConnection& connection);
    char* end() { return out.buffer + out.length; }
    size_t room() const { return out.capacity > out.length ? out.capacity - out.length : 0; }
    // The page header refreshing to refresh_page (PAGE_NOT_FOUND: no refresh).
    void header(int refresh_page = PAGE_NOT_FOUND);
    // The heading left | right (with an extra text) and the address the client reached.
    void heading(const char* left, const char* right, const char* extra = nullptr);
    // Outside text (device IDs, names set over SNMP, ...) as HTML.
    void escaped(const char* text) { escaped_n(text, strlen(text)); }
    void escaped_n(const char* text, size_t length);
    // A producer with a (buffer, capacity) interface writing at the end.
    template <typename Producer> void fill(Producer producer) { out.fill(room(), producer); }
    // "<TR>" with one "<TH WIDTH=..>" per width of a list ended by 0.
    void width_row(const int* widths);
    // The language of the request as written into form actions.
    const char* language() const;
    // Page footer; the page's length.
    int footer();
};

// A UI text in the page's character set (UTF-8).
inline const char* page_text_of(int id) {
    return ui_text(id, UI_TEXT_UTF8, 0);
}

// A page of one "<H1>" line: header refreshing to refresh_page, the text, footer.
int message_page(HttpConnection& c, int refresh_page, UiText text);
