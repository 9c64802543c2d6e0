/*
 * Builds a table heading row through a TextOut, which bounds each append, so a full buffer just
 * shortens the row.
 */
#include "base/html_row.h"

#include "base/text_out.h"

int html_th_row(char* destination, size_t capacity, const int* widths) {
    if (!widths || capacity == 0) return 0;
    TextOut out(destination, capacity);
    out.text("<TR>");
    for (const int* width = widths; *width != 0; ++width)
        out.put("<TH WIDTH=%d>", *width);
    out.text("</TR>");
    return static_cast<int>(out.length);
}
