// The hardware address text shared by the pages and other producers.
#include "pages/pages.h"

#include "base/bounded_format.h"

#include <cstdio>

const char* mac_text(const uint8_t bytes[6]) {
    static char texts[4][20];
    static int next = 0;
    char* text = texts[next];
    next = (next + 1) % 4;
    bounded_format(text, sizeof texts[0], "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1],
                   bytes[2], bytes[3], bytes[4], bytes[5]);
    return text;
}
