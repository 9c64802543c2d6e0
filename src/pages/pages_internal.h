// What the page builders of this directory share (not a public header): the value-line
// layout they write with through the bounded TextOut, and the builders behind pages.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/text_out.h"
#include "ui/ui.h" // EnglishTexts
#include "pages/pages.h"

// The room a builder writes in: the caller's capacity, at most the builder's own limit.
constexpr size_t bounded(size_t capacity, size_t limit) {
    return capacity < limit ? capacity : limit;
}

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
void value_label(TextOut& out, const PageLayout& layout, const char* label, int counted = -1);
// A UI text converted to 8-bit characters (valid until the next conversion).
const char* ui_label(int id);
// The UI text "ON" or "OFF", converted.
const char* on_off(int value);

// The builders behind the public functions, writing into a bounded output.
void contact_block_into(TextOut& out, int printer_language, int translated);
void wifi_block_into(TextOut& out, int extended);
void service_page_into(TextOut& out);
// The registered sections of that number, in the order added, each within its capacity.
void page_sections_into(TextOut& out, int number);
// The general status lines of both pages, from the model line to the date line.
void general_status_into(TextOut& out, const PageLayout& layout, bool translated,
                         const char* network_end);
