// Lists of decimal numbers kept as settings text ("3, 17,22").
#include "base/number_list.h"

int in_number_list(const char* list, int number) {
    if (!list) return 0;
    const char* p = list;
    while (*p) {
        while (*p == ' ')
            ++p;
        if (*p < '0' || *p > '9') return 0; // a number that cannot be read ends the search
        long value = 0;
        while (*p >= '0' && *p <= '9' && value <= 100000000)
            value = value * 10 + (*p++ - '0');
        if (value == number) return 1;
        while (*p && *p != ',')
            ++p;
        if (*p == ',') ++p;
    }
    return 0;
}
