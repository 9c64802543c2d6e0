// The Base64 alphabet: one character's value and one group of three bytes.
#include "base/base64.h"

namespace {
// Encodes up to three bytes as four Base64 characters through this table, and turns a character
// back into its index by ranges in the same order.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

void base64_group(const uint8_t* in, size_t left, char out[4]) {
    // Left-aligned in 24 bits, so missing bytes read as zero: a lone 0x4D gives T, Q and two
    // equals signs.
    uint32_t group = static_cast<uint32_t>(in[0]) << 16;
    if (left > 1) group |= static_cast<uint32_t>(in[1]) << 8;
    if (left > 2) group |= in[2];
    out[0] = ALPHABET[(group >> 18) & 63];
    out[1] = ALPHABET[(group >> 12) & 63];
    out[2] = left > 1 ? ALPHABET[(group >> 6) & 63] : '=';
    out[3] = left > 2 ? ALPHABET[group & 63] : '=';
}
