// What the card's status text ("@BDC ST" ... "ST:04;ER:00;...") and its card information say:
// the printer's state, its status word, paper sources, and the words of the card information.
#include <cstdio>
#include <cstring>

#include "base/hex_digit.h"
#include "printing/ports/typeb/typeb_port.h"

namespace {

constexpr int MISSING = 255;

// A hex number of at most `digits` digits at text; -1 when none is there.
long hex_at(const char* text, int digits) {
    // Reading stops at the first character that is no hex digit, so "4;" gives 4 just as "04;"
    // does.
    long value = 0;
    int n = 0;
    while (n < digits && text[n] && hex_digit_value(text[n]) >= 0) {
        value = value * 16 + hex_digit_value(text[n]);
        ++n;
    }
    return n == 0 ? -1 : value;
}

// Finds the first occurrence of the key anywhere in the text. A null text counts as a missing key,
// which lets the functions built on this take null.
const char* after_key(const char* text, const char* key) {
    if (!text) return nullptr;
    const char* at = strstr(text, key);
    return at ? at + strlen(key) : nullptr;
}

} // namespace

// Gives -1 both for a missing key and for a key with no hex digit after it. The number is
// hexadecimal, at most two digits: "ST:0A;" gives 10.
int typeb_status_number(const char* text, const char* key) {
    const char* at = after_key(text, key);
    return at ? int(hex_at(at, 2)) : -1;
}

// Both outputs are written only on success, so a caller's defaults survive a false. "WR:01,00;"
// gives 1 and 0.
bool typeb_status_wr(const char* text, int* first, int* second) {
    const char* at = after_key(text, "WR:");
    if (!at) return false;
    long a = hex_at(at, 2);
    const char* comma = strchr(at, ',');
    const char* end = strchr(at, ';');
    // A comma beyond the ';' belongs to a later field, as in "WR:01;IG:02,03;", and must not be
    // taken for this one's.
    if (a < 0 || !comma || (end && end < comma)) return false;
    long b = hex_at(comma + 1, 2);
    if (b < 0) return false;
    *first = int(a);
    *second = int(b);
    return true;
}

// Missing numbers arrive as -1 and match none of the equality tests, but state 0 without an error
// number still sets 0x80, since -1 is not 1. "ST:00;ER:06;" gives 0x82.
int32_t typeb_status_word_text(const char* text) {
    int st = typeb_status_number(text, "ST:");
    int er = typeb_status_number(text, "ER:");
    int32_t word = 0;
    if (st == 5 || (st == 0 && er != 1)) word |= 0x80;
    if (er == 4) word |= 0x1;
    if (er == 2) word |= 0x8;
    if (er == 6) word |= 0x2;
    int first = 0, second = 0;
    if (typeb_status_wr(text, &first, &second) && first == 1 && second == 0) word |= 0x400;
    return word;
}

// Builds the same word bits as typeb_status_word_text, here from single bits of one byte, so
// several can be set together: 0x06 gives 0x81. A bit changed in one function has to change in the
// other.
int32_t typeb_status_word_mib(uint8_t first) {
    int32_t word = 0;
    if (first & 0x02) word |= 0x80;
    if (first & 0x04) word |= 0x1;
    if (first & 0x08) word |= 0x8;
    if (first & 0x40) word |= 0x2;
    if (first & 0x80) word |= 0x400;
    return word;
}

const char* typeb_state_name(const char* text) {
    static const char* const kNames[] = {
        "error",   "self printing", "busy",     "waiting",          "idle",
        "pause",   "reserved",      "cleaning", "factory defaults", "motor excitation",
        "shutdown"};
    if (!text || !text[0]) return "unknown";
    int st = typeb_status_number(text, "ST:");
    // The number alone cannot tell a missing key from a key without digits, as both give -1. The
    // first is "unknown", the second falls through to "unexpected".
    if (!after_key(text, "ST:")) return "unknown";
    // The upper limit is the last index of the table; a new name has to move it too.
    if (st < 0 || st > 10) return "unexpected";
    return kNames[st];
}

// Packs the state in the low byte, then the error, the second WR number and the first WR number on
// top. "ST:04;ER:00;WR:01,00;" gives 0x01000004; without the WR field it is 0xFFFF0004.
uint32_t typeb_status_quad(const char* text) {
    int st = typeb_status_number(text, "ST:");
    int er = typeb_status_number(text, "ER:");
    int first = MISSING, second = MISSING;
    if (!typeb_status_wr(text, &first, &second)) first = second = MISSING;
    auto byte = [](int v) { return uint32_t(v < 0 ? MISSING : v) & 0xFF; };
    return byte(st) | byte(er) << 8 | byte(second) << 16 | byte(first) << 24;
}

// Items and their bytes both count from 0: in "IG:0102,0304;" item 1, byte 1 is 4. A missing
// field, item or byte gives -1.
long typeb_paper_item(const char* text, int n, int byte_index) {
    const char* at = after_key(text, "IG:");
    if (!at || n < 0 || byte_index < 0) return -1;
    for (int k = 0; k < n; ++k) {
        const char* comma = strchr(at, ',');
        const char* end = strchr(at, ';');
        // The search for the next item must not run over the ';' into another field's commas.
        if (!comma || (end && end < comma)) return -1;
        at = comma + 1;
    }
    // Each byte of the item is two hex digits; the item ends at ',' or ';'.
    for (int k = 0; k < byte_index * 2; ++k)
        if (hex_digit_value(at[k]) < 0) return -1;
    // Both digits are required here, because hex_at would accept a single one. With "IG:01,02;"
    // byte 1 of item 0 meets the comma and gives -1 instead of reading the next item.
    if (hex_digit_value(at[byte_index * 2]) < 0 || hex_digit_value(at[byte_index * 2 + 1]) < 0)
        return -1;
    return hex_at(at + byte_index * 2, 2);
}

const char* typeb_paper_source_name(int code) {
    static const char* const kNames[] = {"Unknown",
                                         "Auto sheet feeder",
                                         "Sheet feeder bin 1",
                                         "Sheet feeder bin 1",
                                         "Sheet feeder bin 2",
                                         "Sheet feeder bin 2",
                                         "Sheet feeder bin 3",
                                         "Sheet feeder bin 3",
                                         "Manual feed front",
                                         "Manual feed rear",
                                         "Manual",
                                         "Tractor front",
                                         "Tractor rear",
                                         "Tractor",
                                         "Roll"};
    // Codes outside the table give a null pointer, unlike code 0, which has the name "Unknown".
    // Callers must check before printing.
    if (code < 0 || code > 14) return nullptr;
    return kNames[code];
}

bool typeb_info_has_d4(const char* info) {
    // "D4" must end its word: "D40," is passed over and the search goes on one character later, so
    // a later "D4," still counts.
    for (const char* at = info ? strstr(info, "D4") : nullptr; at; at = strstr(at + 1, "D4"))
        if (at[2] == ',' || at[2] == '\0') return true;
    return false;
}

// Returns the number of characters copied, not the full length in the text. "PRG(ABC)" with a size
// of 3 gives "AB" and 2. On -1 the output is left untouched, without a terminator.
int typeb_info_program(const char* info, char* out, size_t size) {
    const char* start = after_key(info, "PRG(");
    if (!start || !out || size == 0) return -1;
    const char* end = strchr(start, ')');
    if (!end) return -1;
    size_t length = size_t(end - start);
    // Leaves room for the terminator; the test for size 0 above keeps this subtraction from
    // wrapping.
    if (length >= size) length = size - 1;
    memcpy(out, start, length);
    out[length] = '\0';
    return int(length);
}
