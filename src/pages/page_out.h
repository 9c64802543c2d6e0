// Bounded text output shared by the page builders of this directory (not a public header).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/text_out.h"
#include "ui/ui.h" // EnglishTexts

// The producers' bounded appender (put) with the plain-text and padding operations the pages
// need; never writes past `capacity` (the text stays NUL-terminated, what does not fit is cut).
struct PageOut : TextOut {
    PageOut(char* b, size_t c);
    void text(const char* s);
    void text_n(const char* s, size_t n);
    void repeat(char c, int count);
    // Lets a producer with a (buffer, capacity) interface write at the end, given at most
    // `limit` bytes (NUL included); only what it left NUL-terminated in that room counts.
    template <typename Producer> void fill(size_t limit, Producer producer) {
        size_t room = capacity > length ? capacity - length : 0;
        if (room > limit) room = limit;
        if (room < 2) return;
        char* end = buffer + length;
        end[0] = '\0';
        producer(end, room);
        end[room - 1] = '\0';
        advance_to_nul(room);
    }

  private:
    void advance_to_nul(size_t room);
};

// Column layout of the value lines.
struct PageLayout {
    int label_width;
    int gap;
    int rule;
};
constexpr PageLayout LAYOUT_WIDE{25, 5, 63};
constexpr PageLayout LAYOUT_NARROW{21, 1, 47};
// Narrow for the label printers' languages (6, 7 and 9), else wide.
PageLayout page_layout(int printer_language);
bool narrow_language(int printer_language);

// "  label", blanks up to the label width (at least one), ":" and the gap. The blanks are
// counted from `counted` characters when it is 0 or more, else from the label's length.
void value_label(PageOut& out, const PageLayout& layout, const char* label, int counted = -1);
// A UI text converted to 8-bit characters (valid until the next conversion).
const char* ui_label(int id);
// The UI text "ON" or "OFF", converted.
const char* on_off(int value);

// The builders behind the public functions, writing into a bounded output.
void contact_block_into(PageOut& out, int printer_language, int translated);
void wifi_block_into(PageOut& out, int extended);
void service_page_into(PageOut& out);
// The general status lines of both pages, from the model line to the date line.
void general_status_into(PageOut& out, const PageLayout& layout, bool translated,
                         const char* network_end);
