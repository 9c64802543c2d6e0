// A status or info page under construction at the connection's output area: the bounded
// writer, the frame (header, heading, reload button, footer) and escaped outside text.
#pragma once
#include <cstddef>
#include <cstring>

#include "base/text_out.h"
#include "web/http_connection.h"

struct StatusPageOut {
    HttpConnection& c;
    TextOut out;

    explicit StatusPageOut(HttpConnection& connection);
    char* end() { return out.buffer + out.length; }
    size_t room() const { return out.capacity > out.length ? out.capacity - out.length : 0; }
    // Page header without refresh.
    void header();
    // Header and the heading "Status" | right_title with the address the client reached.
    void begin(const char* right_title);
    // Outside text (device IDs, names set over SNMP, ...) as HTML.
    void escaped(const char* text) { escaped_n(text, strlen(text)); }
    void escaped_n(const char* text, size_t length);
    // A producer with a (buffer, capacity) interface writing at the end.
    template <typename Producer> void fill(Producer producer) { out.fill(room(), producer); }
    // "<TR>" with one "<TH WIDTH=..>" per width of a list ended by 0.
    void width_row(const int* widths);
    // Reload button and page footer; the page's length.
    int finish();
    // Page footer only; the page's length.
    int footer();
};

// A UI text in the page's character set (UTF-8).
const char* page_text_of(int id);
