// Bounded text output and the value-line layout of the pages.
#include "pages/page_out.h"

#include <cstdio>
#include <cstring>

#include "ui/ui.h"

// Appends text to a fixed buffer, cutting what does not fit. The appending methods share length
// and keep it below a non-zero capacity, so one byte always remains for the NUL. The free
// functions after them compose value lines from these appends.
PageOut::PageOut(char* b, size_t c) : TextOut{b, c} {
    if (capacity) buffer[0] = '\0';
}

void PageOut::text_n(const char* s, size_t n) {
    if (capacity == 0 || length + 1 >= capacity) return;
    // With capacity 10 and length 6 the room is 3, which leaves the last byte for the NUL.
    size_t room = capacity - 1 - length;
    if (n > room) n = room;
    memcpy(buffer + length, s, n);
    length += n;
    buffer[length] = '\0';
}

void PageOut::text(const char* s) {
    if (s) text_n(s, strlen(s));
}

void PageOut::repeat(char c, int count) {
    for (int i = 0; i < count && length + 1 < capacity; ++i)
        buffer[length++] = c;
    // The check matters for capacity 0, where even the NUL has no place.
    if (length < capacity) buffer[length] = '\0';
}

void PageOut::advance_to_nul(size_t room) {
    // Stopping at room - 1 keeps length short of the NUL that fill put in the last byte.
    length += strnlen(buffer + length, room - 1);
}

bool narrow_language(int printer_language) {
    return printer_language == 6 || printer_language == 7 || printer_language == 9;
}

PageLayout page_layout(int printer_language) {
    return narrow_language(printer_language) ? LAYOUT_NARROW : LAYOUT_WIDE;
}

void value_label(PageOut& out, const PageLayout& layout, const char* label, int counted) {
    int length = counted >= 0 ? counted : static_cast<int>(strlen(label));
    int blanks = layout.label_width - length;
    out.text("  ");
    out.text(label);
    out.repeat(' ', blanks > 0 ? blanks : 1);
    out.text(":");
    out.repeat(' ', layout.gap);
}

const char* ui_label(int id) {
    return ui_text(id, UI_TEXT_LATIN1, -1);
}

const char* on_off(int value) {
    return ui_label(value ? TXT_ON : TXT_OFF);
}
