// Small address texts shared by the pages and other producers.
#include "pages/pages.h"

#include <cstdio>

int ipv4_format(const uint8_t address[4], char* buffer, int leading_zeros) {
    const char* form = leading_zeros ? "%03d.%03d.%03d.%03d" : "%d.%d.%d.%d";
    int n = snprintf(buffer, IPV4_TEXT_SIZE, form, address[0], address[1], address[2], address[3]);
    return n < 0 ? 0 : n;
}

const char* mac_text(const uint8_t bytes[6]) {
    static char texts[4][20];
    static int next = 0;
    char* text = texts[next];
    next = (next + 1) % 4;
    snprintf(text, sizeof texts[0], "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2],
             bytes[3], bytes[4], bytes[5]);
    return text;
}
