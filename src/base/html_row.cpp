#include "base/html_row.h"

#include <cstdio>
#include <cstring>

int html_th_row(char* destination, const int* widths) {
    if (!widths) return 0;
    int length = sprintf(destination, "<TR>");
    for (const int* width = widths; *width != 0; ++width)
        length += sprintf(destination + length, "<TH WIDTH=%d>", *width);
    length += sprintf(destination + length, "</TR>");
    return length;
}
