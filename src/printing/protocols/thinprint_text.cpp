// UTF-8 and UTF-16 texts of the ThinPrint printer list (and of the SNMP agent's UTF-16 values).
#include <cstring>

#include "printing/protocols/thinprint.h"

namespace {

constexpr size_t UTF16_UNITS_MAX = 256;
constexpr char ELLIPSIS[] = "+++";

// One UTF-8 character at `p`: its code point and length, or 0 for an invalid sequence.
size_t decode_utf8(const uint8_t* p, uint32_t* code) {
    uint8_t c = p[0];
    size_t n = c < 0x80             ? 1
               : (c & 0xE0) == 0xC0 ? 2
               : (c & 0xF0) == 0xE0 ? 3
               : (c & 0xF8) == 0xF0 ? 4
                                    : 0;
    if (n == 0) return 0;
    uint32_t value = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0; // also stops at the NUL
        value = (value << 6) | (p[k] & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < least[n] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return n;
}

size_t encode_utf8(uint32_t code, char* out) {
    if (code < 0x80) {
        out[0] = static_cast<char>(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code >> 6));
        out[1] = static_cast<char>(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code >> 12));
        out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    return 4;
}

bool continuation(char c) {
    return (static_cast<uint8_t>(c) & 0xC0) == 0x80;
}

} // namespace

size_t utf8_to_utf16(const char* text, uint16_t* out, size_t units) {
    if (units == 0) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(text ? text : "");
    size_t used = 0;
    while (*p) {
        uint32_t code = 0;
        size_t n = decode_utf8(p, &code);
        if (n == 0) return 0;
        size_t need = code >= 0x10000 ? 2 : 1;
        if (used + need + 1 > units) break; // cut before a character that does not fit
        if (need == 2) {
            code -= 0x10000;
            out[used++] = static_cast<uint16_t>(0xD800 | (code >> 10));
            out[used++] = static_cast<uint16_t>(0xDC00 | (code & 0x3FF));
        } else {
            out[used++] = static_cast<uint16_t>(code);
        }
        p += n;
    }
    out[used++] = 0;
    return used * 2;
}

size_t utf16_to_utf8(const uint16_t* text, char* out, size_t size) {
    if (size < 6) return 0;
    char all[UTF16_UNITS_MAX * 3 + 1];
    size_t length = 0;
    for (size_t k = 0; k < UTF16_UNITS_MAX && text[k]; ++k) {
        uint32_t code = text[k];
        bool high = code >= 0xD800 && code <= 0xDBFF;
        if (high && k + 1 < UTF16_UNITS_MAX && text[k + 1] >= 0xDC00 && text[k + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[k + 1] - 0xDC00);
            ++k;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD; // a lone surrogate
        }
        length += encode_utf8(code, all + length);
    }
    if (length < size) {
        memcpy(out, all, length);
        out[length] = '\0';
        return length;
    }
    // Head and tail around "+++", each cut at a character boundary.
    size_t keep = size - 1 - (sizeof ELLIPSIS - 1);
    size_t head = keep / 2;
    while (head > 0 && continuation(all[head]))
        --head;
    size_t tail = length - (keep - head);
    while (tail < length && continuation(all[tail]))
        ++tail;
    size_t n = 0;
    memcpy(out, all, head);
    n += head;
    memcpy(out + n, ELLIPSIS, sizeof ELLIPSIS - 1);
    n += sizeof ELLIPSIS - 1;
    memcpy(out + n, all + tail, length - tail);
    n += length - tail;
    out[n] = '\0';
    return n;
}
