// The hardware address text shared by the pages and other producers.
#include "pages/pages.h"

#include <cstdio>

const char* mac_text(const uint8_t bytes[6]) {
    static char texts[4][20];
    static int next = 0;
    char* text = texts[next];
    next = (next + 1) % 4;
    // "%02x:" six times by hand: the status page shows it on every request.
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < 6; ++i) {
        text[3 * i] = digits[bytes[i] >> 4];
        text[3 * i + 1] = digits[bytes[i] & 0xF];
        text[3 * i + 2] = i < 5 ? ':' : '\0';
    }
    return text;
}
