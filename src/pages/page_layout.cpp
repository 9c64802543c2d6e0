// The value-line layout of the pages.
#include "pages/pages_internal.h"

#include <cstdio>
#include <cstring>

#include "ui/ui.h"

// Lays out the label half of a value line, with column widths picked by printer language, and
// fetches the converted UI texts that go into it.
bool narrow_language(int printer_language) {
    return printer_language == 6 || printer_language == 7 || printer_language == 9;
}

PageLayout page_layout(int printer_language) {
    return narrow_language(printer_language) ? LAYOUT_NARROW : LAYOUT_WIDE;
}

void value_label(TextOut& out, const PageLayout& layout, const char* label, int counted) {
    int length = counted >= 0 ? counted : static_cast<int>(strlen(label));
    // With a label width of 25, an 8-character label gets 17 blanks; one of 25 or more still gets
    // one.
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
