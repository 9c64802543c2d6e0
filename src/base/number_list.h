// Lists of decimal numbers kept as settings text ("3, 17,22").
#pragma once

// 1 when `number` is among the decimal numbers of a comma-separated list, else 0. Blanks before
// a number are passed over; a number that cannot be read ends the search.
int in_number_list(const char* list, int number);
