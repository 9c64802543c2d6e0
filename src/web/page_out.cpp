// The page writer shared by the web pages.
#include "web/page_out.h"

#include "base/html_escape.h"
#include "base/html_row.h"
#include "web/page_frame.h"

// Builds a page front to back in the connection's output area, with out.length as the one position
// that every step moves on. Header and heading come first, then the text, and footer returns the
// total length. Without an output area the capacity is 0.
PageOut::PageOut(HttpConnection& connection)
    : c(connection), out(connection.output, connection.output ? PAGE_OUTPUT_SIZE : 0) {}

void PageOut::header(int refresh_page) {
    // page_header writes through its own TextOut, so its length is added here; otherwise the next
    // piece would overwrite the header.
    out.length += page_header(c, end(), refresh_page, nullptr, 0);
}

void PageOut::heading(const char* left, const char* right, const char* extra) {
    out.length += html_page_heading(end(), room(), left, right, c.local_address(), extra);
}

void PageOut::escaped_n(const char* text, size_t length) {
    html_escape_put(out, text, length);
}

void PageOut::width_row(const int* widths) {
    fill([widths](char* at, size_t capacity) { html_th_row(at, capacity, widths); });
}

const char* PageOut::language() const {
    return page_language(c.language);
}

int PageOut::footer() {
    out.length += page_footer(c, end());
    return static_cast<int>(out.length);
}

int message_page(HttpConnection& c, int refresh_page, UiText text) {
    PageOut p(c);
    p.header(refresh_page);
    p.out.put("<H1>%s</H1>\n", page_text_of(text));
    return p.footer();
}
