// IPv4 address texts: dotted decimal, optionally with three digits per part.
#include "base/ipv4_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Written by hand: a page names the device's address on every request, and the formatter's
// general path costs ten times as much for these four numbers.
int ipv4_format(const uint8_t address[4], char* buffer, int leading_zeros) {
    char* p = buffer;
    for (int i = 0; i < 4; ++i) {
        unsigned v = address[i];
        if (leading_zeros || v >= 100) *p++ = static_cast<char>('0' + v / 100);
        // The test is on v, not on the tens digit, so 105 keeps its middle zero; 77 gives "77", or
        // "077" with leading zeros.
        if (leading_zeros || v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
        *p++ = static_cast<char>('0' + v % 10);
        *p++ = i < 3 ? '.' : '\0';
    }
    return static_cast<int>(p - buffer - 1);
}

const char* ipv4_text(const uint8_t address[4], int leading_zeros) {
    // Up to four results can be used together, as in one format call; the fifth call overwrites
    // the first.
    static char texts[4][IPV4_TEXT_SIZE];
    static int next = 0;
    char* out = texts[next];
    next = (next + 1) % 4;
    ipv4_format(address, out, leading_zeros);
    return out;
}

bool ipv4_parse_decimal(const char* text, uint8_t out[4]) {
    uint8_t v[4];
    const char* p = text;
    for (int group = 0; group < 4; ++group) {
        unsigned value = 0;
        int digits = 0;
        // Reading a fourth digit lets the check below refuse "1234", and stopping there keeps
        // value at 9999 or less, so it cannot overflow.
        while (*p >= '0' && *p <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        v[group] = static_cast<uint8_t>(value);
        if (group < 3 && *p++ != '.') return false;
    }
    if (*p != '\0') return false;
    memcpy(out, v, 4);
    return true;
}

int ipv4_canonical(const char* text, char* out) {
    const char* slash = strchr(text, '/');
    size_t address_length = slash ? static_cast<size_t>(slash - text) : strlen(text);
    char address[IPV4_TEXT_SIZE];
    // The longest valid address has 15 characters, so anything that would not fit with its NUL is
    // refused before the copy.
    if (address_length >= sizeof address) return 0;
    memcpy(address, text, address_length);
    address[address_length] = '\0';
    uint8_t bytes[4];
    if (!ipv4_parse_decimal(address, bytes)) return 0;
    // The result is built apart from out, so a failing prefix leaves out untouched.
    char form[IPV4_PREFIX_TEXT_SIZE];
    int n = ipv4_format(bytes, form, 0);
    if (slash) {
        const char* digits = slash + 1;
        size_t count = strspn(digits, "0123456789");
        // At most three digits keep atoi within 999; "024" reads as 24, while "/" alone or "/24x"
        // fails.
        if (count == 0 || count > 3 || digits[count] != '\0') return 0;
        int prefix = atoi(digits);
        if (prefix > 32) return 0;
        n += snprintf(form + n, sizeof form - static_cast<size_t>(n), "/%d", prefix);
    }
    memcpy(out, form, static_cast<size_t>(n) + 1);
    return n;
}
