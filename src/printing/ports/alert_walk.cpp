// The status word a walk of a printer's alert table leaves: what the last walk reported comes
// off before this walk's alerts go on, so an alert that has cleared no longer shows.
#include "printing/ports/ports.h"

namespace {

constexpr uint16_t TONER_LOW = 0x4;
constexpr uint16_t TONER_EMPTY = 0x10;
constexpr uint16_t CASSETTE = 0x20;
constexpr uint16_t PAPER_EMPTY = 0x2;
constexpr uint16_t PAPER_LOW = 0x400;

} // namespace

int32_t alert_walk_status(int32_t word, uint16_t found, uint16_t* reported) {
    uint16_t last = reported ? *reported : 0;
    int32_t result = (word & ~int32_t(last)) | found;
    // A low-toner or low-paper alert gives way to the empty one it leads to.
    if (result & (TONER_EMPTY | CASSETTE)) result &= ~int32_t(TONER_LOW);
    if ((result & PAPER_LOW) && (result & PAPER_EMPTY)) result &= ~int32_t(PAPER_LOW);
    if (reported) *reported = found;
    return result;
}
