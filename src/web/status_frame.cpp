// The frame of the status and info pages.
#include "web/status_frame.h"

#include "base/html_escape.h"
#include "base/html_row.h"
#include "ui/ui.h"
#include "web/page_frame.h"
#include "web/page_table.h"

StatusPageOut::StatusPageOut(HttpConnection& connection)
    : c(connection), out(connection.output, connection.output ? PAGE_OUTPUT_SIZE : 0) {}

void StatusPageOut::header() {
    out.length += page_header(c, end(), PAGE_NOT_FOUND, nullptr, 0);
}

void StatusPageOut::begin(const char* right_title) {
    header();
    out.length += html_page_heading(end(), room(), page_text_of(TXT_STATUS), right_title,
                                    c.local_address, nullptr);
}

void StatusPageOut::escaped_n(const char* text, size_t length) {
    html_escape_put(out, text, length);
}

void StatusPageOut::width_row(const int* widths) {
    fill([widths](char* at, size_t capacity) { html_th_row(at, capacity, widths); });
}

int StatusPageOut::finish() {
    out.length += reload_button(c, end());
    return footer();
}

int StatusPageOut::footer() {
    out.length += page_footer(c, end());
    return static_cast<int>(out.length);
}

const char* page_text_of(int id) {
    return ui_text(id, UI_TEXT_UTF8, 0);
}
