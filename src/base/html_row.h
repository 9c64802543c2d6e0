// Table heading row of fixed column widths for the HTML status sections.
#pragma once
#include <cstddef>

// "<TR>", one "<TH WIDTH=%d>" per width of a list ended by 0, "</TR>", written into
// destination (capacity bytes, NUL included; what does not fit is cut); returns the length,
// 0 when no list is given.
int html_th_row(char* destination, size_t capacity, const int* widths);
