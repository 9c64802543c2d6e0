// The page under construction at a connection's output area, as the action and upload pages
// write it: header, heading, formatted text and footer, never past the area.
#pragma once
#include <cstddef>

#include "base/text_out.h"
#include "ui/ui.h"
#include "web/http_connection.h"
#include "web/page_frame.h"
#include "web/page_table.h"

struct ActionPage {
    HttpConnection& c;
    TextOut out;

    explicit ActionPage(HttpConnection& connection)
        : c(connection), out(connection.output, connection.output ? PAGE_OUTPUT_SIZE : 0) {}
    char* end() { return out.buffer + out.length; }
    size_t room() const { return out.capacity > out.length ? out.capacity - out.length : 0; }
    // The header refreshing to refresh_page (PAGE_NOT_FOUND: no refresh).
    void header(int refresh_page = PAGE_NOT_FOUND) {
        out.length += page_header(c, end(), refresh_page, nullptr, 0);
    }
    void heading(const char* left, const char* right, const char* extra = nullptr) {
        out.length += html_page_heading(end(), room(), left, right, c.local_address, extra);
    }
    // The language of the request as written into form actions.
    const char* language() const { return page_language(c.language); }
    int finish() {
        out.length += page_footer(c, end());
        return static_cast<int>(out.length);
    }
};

inline const char* action_text(UiText id) {
    return ui_text(id, UI_TEXT_UTF8, 0);
}
