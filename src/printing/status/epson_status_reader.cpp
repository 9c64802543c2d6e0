// The Epson status reader's life, its request records and its reply scanners.
#include <cstdlib>
#include <cstring>

#include "printing/status/epson_status.h"

namespace {

// Picks the status language of a printer port, supplies its fixed request bytes and finds a whole
// reply in bytes that arrive piecemeal. status_reader_init sets mode and port together; the query
// then sends the record of that mode and calls epson_reply_scan after each read. A zero means read
// on: the scan may have shifted the buffer and lowered the count, so a start offset holds only
// with a non-zero length. Teardown is status_buffer_reset, then status_buffer_free.
constexpr int BRAND_EPSON = 3;

constexpr uint8_t BDC_START[] = {0x1B, '(',  'R',  0x08, 0x00, 0x00, 'R',  'E',  'M',  'O',
                                 'T',  'E',  '1',  'S',  'T',  0x02, 0x00, 0x00, 0x01, 'S',
                                 'M',  0x02, 0x00, 0x00, 0x02, 0x1B, 0x00, 0x00, 0x00};
constexpr uint8_t BDC_STOP[] = {0x1B, '(', 'R', 0x08, 0x00, 0x00, 'R',  'E',  'M',  'O',  'T', 'E',
                                '1',  'S', 'T', 0x02, 0x00, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00};
constexpr char EJL_START[] = "\x1B\x01@EJL REQUEST STATUS = 2 \r\n";
constexpr char EJL_STOP[] = "\x1B\x01@EJL REQUEST STATUS = 0 \r\n";
constexpr uint8_t DOT4_STATUS[] = {'s', 't', 0x01, 0x00, 0x01};

constexpr char BDC_MARKER[] = "@BDC";
constexpr size_t BDC_MARKER_LENGTH = 4;
constexpr char BDC_STATUS[] = "@BDC ST2";
constexpr size_t BDC_STATUS_LENGTH = 8;
constexpr size_t BDC_HEAD = 12; // marker, " ST2", CR LF and the 16-bit length

// Position of a pattern in bytes (from `from`), or `have` when absent.
size_t find(const uint8_t* buf, size_t have, size_t from, const char* pattern, size_t n) {
    for (size_t i = from; i + n <= have; ++i)
        if (memcmp(buf + i, pattern, n) == 0) return i;
    return have;
}

} // namespace

const char EPSON_UNKNOWN_STATUS[] = "@BDC ST\r\nST:00;ER:08;IQ:2A2A2A2A;RV:0;\f";

// The record points at static bytes, so a sender copies them and must not free them. Its length
// comes from sizeof because the bytes contain zeros, where strlen would stop.
EpsonRecord epson_bdc_start() {
    return {BDC_START, sizeof BDC_START};
}
EpsonRecord epson_bdc_stop() {
    return {BDC_STOP, sizeof BDC_STOP};
}
EpsonRecord epson_ejl_start() {
    return {reinterpret_cast<const uint8_t*>(EJL_START), sizeof EJL_START - 1};
}
EpsonRecord epson_ejl_stop() {
    return {reinterpret_cast<const uint8_t*>(EJL_STOP), sizeof EJL_STOP - 1};
}
EpsonRecord epson_dot4_status() {
    return {DOT4_STATUS, sizeof DOT4_STATUS};
}

EpsonStatusReader* status_buffer_get(size_t) {
    return new (std::nothrow) EpsonStatusReader{};
}

// With no mode and no port left, a later query returns false at once. busy and dropped stay as
// they are.
void status_buffer_reset(EpsonStatusReader* reader) {
    if (!reader) return;
    buffer_release(&reader->cache);
    reader->cache = Buffer{};
    reader->mode = EPSON_MODE_NONE;
    reader->port = nullptr;
}

void status_buffer_free(EpsonStatusReader* reader) {
    delete reader;
}

void status_reader_init(EpsonStatusReader* reader, PeripheralIO* port) {
    if (!reader) return;
    status_buffer_reset(reader);
    buffer_alloc(&reader->cache, EPSON_CACHE_SIZE);
    if (!port || port->brand != BRAND_EPSON) return;
    // BDC is tried first, so a printer that lists both is asked in BDC.
    if (strstr(port->command_set, "BDC"))
        reader->mode = EPSON_MODE_BDC;
    else if (strstr(port->command_set, "EJL"))
        reader->mode = EPSON_MODE_EJL;
    if (reader->mode != EPSON_MODE_NONE) reader->port = port;
}

size_t epson_bdc_complete(const uint8_t* buf, size_t have, size_t room, size_t* start) {
    size_t from = 0;
    for (;;) {
        size_t at = find(buf, have, from, BDC_MARKER, BDC_MARKER_LENGTH);
        if (at == have) {
            // A marker may be arriving: its first bytes stay.
            *start = have > BDC_MARKER_LENGTH - 1 ? have - (BDC_MARKER_LENGTH - 1) : 0;
            return 0;
        }
        *start = at;
        size_t got = have - at;
        if (got < BDC_STATUS_LENGTH) return 0;
        if (memcmp(buf + at, BDC_STATUS, BDC_STATUS_LENGTH) != 0) {
            // One byte on, not past the whole reply, so that a real marker inside a wrong one is
            // still found; from grows each time, so the loop ends.
            from = at + 1;
            continue;
        }
        if (got < BDC_HEAD) return 0;
        // The length comes from the printer: a reply that cannot fit is passed over.
        size_t total = BDC_HEAD + (size_t(buf[at + 10]) | size_t(buf[at + 11]) << 8);
        // Length bytes 0x2C 0x01 give 300, so total is 312 with the head.
        if (total > room) {
            from = at + 1;
            continue;
        }
        return got >= total ? total : 0;
    }
}

// Takes the first "@" line whatever it says, CR LF included: for "xx@A\r\n" start is 2, end is 4
// and the length 4.
size_t epson_ejl_complete(const uint8_t* buf, size_t have, size_t* start) {
    size_t at = find(buf, have, 0, "@", 1);
    *start = at;
    if (at == have) return 0;
    size_t end = find(buf, have, at + 1, "\r\n", 2);
    return end == have ? 0 : end + 2 - at;
}

size_t epson_reply_scan(int32_t mode, uint8_t* buf, size_t* have, size_t* start) {
    size_t length = mode == EPSON_MODE_BDC ? epson_bdc_complete(buf, *have, EPSON_REPLY_SIZE, start)
                                           : epson_ejl_complete(buf, *have, start);
    if (length || *have < EPSON_REPLY_SIZE) return length;
    // Full without a whole reply: what cannot begin one makes room.
    size_t drop = *start == 0 ? 1 : *start < *have ? *start : *have;
    // An EJL line with "@" at 0 and no CR LF loses one byte, which breaks its false start; a BDC
    // buffer without a marker keeps its last three. At least one byte must go, or the next read
    // would have no room.
    memmove(buf, buf + drop, *have - drop);
    *have -= drop;
    return 0;
}
