// The UTF-16 texts of the ThinPrint printer list, made from the UTF-8 settings.
#include "printing/protocols/thinprint.h"

namespace {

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
