// A printer's alerts in the status word: the bits of one alert (code and group of the Printer
// MIB's alert table), and the word a walk of the table leaves: what the last walk reported
// comes off before this walk's alerts go on, so an alert that has cleared no longer shows.
#include "printing/ports/ports.h"

namespace {

constexpr uint16_t PAPER_JAM = 0x1;
constexpr uint16_t PAPER_EMPTY = 0x2;
constexpr uint16_t TONER_LOW = 0x4;
constexpr uint16_t COVER_OPEN = 0x8;
constexpr uint16_t TONER_EMPTY = 0x10;
constexpr uint16_t CASSETTE = 0x20;
constexpr uint16_t WARMING_UP = 0x40;
constexpr uint16_t OFFLINE = 0x80;
constexpr uint16_t PAPER_LOW = 0x400;

// The bits of an alert whose meaning depends on its group: input (8), output (9), marker (10),
// marker supplies (11) and colorant (12).
uint16_t by_group(int group, uint16_t g8, uint16_t g9, uint16_t g10, uint16_t g11, uint16_t g12) {
    switch (group) {
    case 8:
        return g8;
    case 9:
        return g9;
    case 10:
        return g10;
    case 11:
        return g11;
    case 12:
        return g12;
    default:
        return 0;
    }
}

} // namespace

uint16_t alert_status_bits(int code, int group) {
    switch (code) {
    case 3:
    case 501:
        return COVER_OPEN;
    case 8:
        return PAPER_JAM;
    case 22:
        return OFFLINE;
    case 24:
        return WARMING_UP;
    case 801:
        return PAPER_EMPTY;
    case 1101:
    case 1102:
        return TONER_EMPTY;
    case 1104:
    case 1105:
        return TONER_LOW;
    case 12:
    case 807:
        return by_group(group, PAPER_LOW, 0, TONER_LOW, TONER_LOW, TONER_LOW);
    case 13:
    case 808:
        return by_group(group, PAPER_EMPTY, 0, TONER_EMPTY, TONER_EMPTY, TONER_EMPTY);
    case 9:
        return by_group(group, PAPER_EMPTY, 0, CASSETTE, CASSETTE, CASSETTE);
    default:
        return 0;
    }
}

int32_t alert_walk_status(int32_t word, uint16_t found, uint16_t* reported) {
    uint16_t last = reported ? *reported : 0;
    int32_t result = (word & ~int32_t(last)) | found;
    // A low-toner or low-paper alert gives way to the empty one it leads to.
    if (result & (TONER_EMPTY | CASSETTE)) result &= ~int32_t(TONER_LOW);
    if ((result & PAPER_LOW) && (result & PAPER_EMPTY)) result &= ~int32_t(PAPER_LOW);
    if (reported) *reported = found;
    return result;
}
