// The ThinPrint printer list: one entry per logical printer with a name, in 8-bit or UTF-16
// texts.
#include <cstring>

#include "printing/protocols/thinprint.h"

namespace {

// Builds the printer list reply in one pass over the eight logical printers, as a header followed
// by packed entries. tp_printer_list_build picks the narrow or wide entry writer, which checks the
// remaining room before it writes and returns its size, or 0 when it does not fit. The header is
// filled in last, once total length and entry count are known. Numbers are stored low byte first,
// whatever the processor's own order.
constexpr size_t LIST_HEADER = 8;
constexpr size_t NARROW_FIXED = 22; // number, zeros, class, entry length
// The class fills bytes 12 to 19, which leaves 20 and 21 for the text length.
constexpr size_t NARROW_CLASS_AT = 12;
constexpr size_t NARROW_CLASS_SIZE = 8;
// Two bytes of number, eight class units of two bytes and two bytes of text length.
constexpr size_t WIDE_FIXED = 20;
constexpr size_t WIDE_CLASS_UNITS = 8;
constexpr size_t WIDE_TEXT_UNITS = 64;

void put16(uint8_t* p, size_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* p, size_t value) {
    put16(p, value & 0xFFFF);
    put16(p + 2, value >> 16);
}

const char* text_or_empty(const char* text) {
    return text ? text : "";
}

// One 8-bit entry at `out`; its length, or 0 when it does not fit `room`.
size_t narrow_entry(uint8_t* out, size_t room, int number, const TpPrinterEntry& e) {
    const char* name = text_or_empty(e.name);
    const char* driver = text_or_empty(e.driver);
    size_t name_size = strlen(name) + 1;
    size_t driver_size = strlen(driver) + 1;
    // Both terminators and a closing zero byte are counted: "lp1" with driver "PCL" gives 4 + 4 +
    // 1 = 9, an entry of 31 bytes.
    size_t texts = name_size + driver_size + 1;
    if (NARROW_FIXED + texts > room) return 0;
    // Also supplies the gap after the number, the padding of a short class and the closing zero.
    memset(out, 0, NARROW_FIXED + texts);
    out[0] = static_cast<uint8_t>('0' + number);
    // A class of eight or more characters fills the field without a terminator.
    strncpy(reinterpret_cast<char*>(out + NARROW_CLASS_AT), text_or_empty(e.printer_class),
            NARROW_CLASS_SIZE);
    put16(out + NARROW_FIXED - 2, texts);
    memcpy(out + NARROW_FIXED, name, name_size);
    memcpy(out + NARROW_FIXED + name_size, driver, driver_size);
    return NARROW_FIXED + texts;
}

// A text as at most `units` UTF-16 units, terminator included; an invalid text is sent empty.
// The byte count.
size_t to_wide(const char* text, uint16_t* wide, size_t units) {
    size_t bytes = utf8_to_utf16(text, wide, units);
    if (bytes > 0) return bytes;
    // Two bytes are the lone terminator, so the field stays well formed.
    wide[0] = 0;
    return 2;
}

void put_wide(uint8_t* out, const uint16_t* wide, size_t bytes) {
    for (size_t k = 0; k < bytes / 2; ++k)
        put16(out + 2 * k, wide[k]);
}

size_t wide_entry(uint8_t* out, size_t room, int number, const TpPrinterEntry& e) {
    uint16_t name[WIDE_TEXT_UNITS];
    uint16_t driver[WIDE_TEXT_UNITS];
    uint16_t printer_class[WIDE_CLASS_UNITS];
    size_t name_bytes = to_wide(text_or_empty(e.name), name, WIDE_TEXT_UNITS);
    bool has_driver = e.driver && e.driver[0];
    // A missing driver adds no bytes here, not even a terminator, unlike the narrow form. "lp1"
    // alone gives 8 + 0 + 2 = 10 text bytes, an entry of 30.
    size_t driver_bytes = has_driver ? to_wide(e.driver, driver, WIDE_TEXT_UNITS) : 0;
    size_t class_bytes = to_wide(text_or_empty(e.printer_class), printer_class, WIDE_CLASS_UNITS);
    size_t texts = name_bytes + driver_bytes + 2;
    if (WIDE_FIXED + texts > room) return 0;
    memset(out, 0, WIDE_FIXED + texts);
    put16(out, static_cast<size_t>(number));
    put_wide(out + 2, printer_class, class_bytes);
    put16(out + WIDE_FIXED - 2, texts);
    put_wide(out + WIDE_FIXED, name, name_bytes);
    put_wide(out + WIDE_FIXED + name_bytes, driver, driver_bytes);
    return WIDE_FIXED + texts;
}

} // namespace

size_t tp_printer_list_build(uint8_t* out, size_t capacity, const TpPrinterEntry (&entries)[8],
                             bool wide) {
    if (capacity < LIST_HEADER) return 0;
    memset(out, 0, LIST_HEADER);
    size_t n = LIST_HEADER;
    size_t count = 0;
    for (int k = 0; k < 8; ++k) {
        const TpPrinterEntry& e = entries[k];
        // Skipped printers leave a gap in the numbers, as k + 1 follows the printer and not the
        // count.
        if (!e.name || !e.name[0]) continue;
        size_t made = wide ? wide_entry(out + n, capacity - n, k + 1, e)
                           : narrow_entry(out + n, capacity - n, k + 1, e);
        // The first entry that does not fit ends the list; later, shorter ones are not tried.
        if (made == 0) break;
        n += made;
        ++count;
    }
    // The length leaves out its own four bytes: one 31-byte entry makes n 39 and the word 35. An
    // empty list is 8 bytes long and says 4.
    put32(out, n - 4);
    put16(out + 4, count);
    return n;
}
