// Epson printers' own status: the binary "@BDC ST2" status of BDC printers, the text status of
// EJL printers and the status command on the control channel of an IEEE 1284.4 session. An
// EpsonStatusReader asks its port's printer and keeps the last answer, which serves while the
// printer is busy, faulty or silent. The ports reach it through control codes 5 (query) and 6
// (new reader) (port_epson_control in printing/ports); the SNMP agent's requests for an EPSON
// printer's port are answered by epson_status_parse.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "codecs/ber.h"
#include "kernel/kernel.h"
#include "printing/ports/ports_internal.h"
#include "kernel/registry.h"

constexpr size_t EPSON_CACHE_SIZE = 512; // bytes kept from the last answer
constexpr size_t EPSON_REPLY_SIZE = 256; // a BDC or EJL reply is collected in this much room
constexpr Ticks EPSON_WRITE_TICKS = 50;  // the start and stop records
constexpr Ticks EPSON_REPLY_TICKS = 300; // the whole wait for a BDC or EJL reply
constexpr Ticks EPSON_DOT4_TICKS = 3000; // the reply on an IEEE 1284.4 control channel
constexpr intptr_t EPSON_DOT4_CHANNEL = 0x87;

enum EpsonReaderMode : int32_t {
    EPSON_MODE_NONE = 0,
    EPSON_MODE_BDC = 1,
    EPSON_MODE_EJL = 2,
};

struct EpsonStatusReader {
    int32_t mode = EPSON_MODE_NONE;
    Buffer cache{};               // EPSON_CACHE_SIZE heap block; length = bytes kept
    PeripheralIO* port = nullptr; // set only when the mode is not 0
    int32_t busy = 0;             // a query is inside (it may sleep)
    uint8_t dropped = 0;          // the port let go of it while a query was inside
};

// The answer when nothing is known (39 bytes, no NUL).
extern const char EPSON_UNKNOWN_STATUS[];
constexpr size_t EPSON_UNKNOWN_LENGTH = 39;

// The request records, exactly as sent.
struct EpsonRecord {
    const uint8_t* bytes;
    size_t length;
};
EpsonRecord epson_bdc_start();
EpsonRecord epson_bdc_stop();
EpsonRecord epson_ejl_start();
EpsonRecord epson_ejl_stop();
EpsonRecord epson_dot4_status();

// ---- Reader life ----------------------------------------------------------------------------
// A new reader for a port (every port its own); null when memory is short.
EpsonStatusReader* status_buffer_get(size_t size);
// Clears mode, cache length and port and releases the cache block.
void status_buffer_reset(EpsonStatusReader* reader);
// Frees a reset reader.
void status_buffer_free(EpsonStatusReader* reader);
// Clears the reader, gives it a new cache block and picks the mode from the port's brand class
// (3 EPSON) and command set ("BDC" before "EJL"); the port is kept when the mode is not 0.
void status_reader_init(EpsonStatusReader* reader, PeripheralIO* port);

// ---- Query ------------------------------------------------------------------------------------
// Asks the printer (or answers from the cache / the fixed answer); true when the output holds an
// answer. Output: data and size set by the caller; length becomes the answer's length.
bool epson_status_query(EpsonStatusReader* reader, Buffer* output);
// Whether a query on a BDC or EJL port answers from the kept status while one is kept, without
// asking the printer: a setting of the ENPC responder, whose entry the app adds. That one
// entry decides (a second is refused); with none the printer is asked.
struct EpsonCachePolicy : Node {
    bool (*kept_first)() = nullptr;
};
Registry<EpsonCachePolicy>& epson_cache_policies();
// Takes up to n bytes out of a port's receive ring (its queued chunks); how many it took.
size_t ring_read(PeripheralIO* port, uint8_t* destination, size_t n);

// Reply scanners over what has arrived (`have` bytes): the length of a complete reply starting
// at *start (found by the scan), or 0 while none is complete. A BDC reply whose announced length
// does not fit in `room` bytes never completes.
size_t epson_bdc_complete(const uint8_t* buf, size_t have, size_t room, size_t* start);
size_t epson_ejl_complete(const uint8_t* buf, size_t have, size_t* start);
// One step of the collection in a EPSON_REPLY_SIZE buffer holding *have bytes: the length of a
// complete reply of the mode at *start, or 0; a full buffer without one makes room first.
size_t epson_reply_scan(int32_t mode, uint8_t* buf, size_t* have, size_t* start);

// ---- SNMP answers ------------------------------------------------------------------------------
// Alert table row for the card's status bytes (first, second, high half of the warning word).
int epson_status_code(int first, int second, int high);
struct EpsonAlert {
    int32_t severity;
    int32_t training;
    int32_t code;
    const char* description;
};
constexpr int EPSON_ALERT_ROWS = 17;
const EpsonAlert& epson_alert(int row);
// The answer for a request OID (full form, or the agent's printer-relative form with lead 2 for
// the Printer MIB and 3 for Host Resources) on port `port`: 0 with the value, or 2 (noSuchName).
int epson_status_parse(const SnmpOid* oid, SnmpValue* value, int port);

// ---- Wiring ------------------------------------------------------------------------------------
// Registers the reader with the ports (control codes 5 and 6, the drop at disconnect, SNMP).
void epson_status_install();
