// IEEE 1284 on a parallel port: the transfer-mode codes and their ppdev mode words, the
// status-line rules, the device-ID reply reader and the status table of the port's page text.
// Pure functions: the port object (parallel_port.h) does the I/O.
#pragma once
#include <cstddef>
#include <cstdint>

// Transfer modes of the port object.
enum Ieee1284Mode : int32_t {
    LPT_MODE_COMPAT = 0,
    LPT_MODE_DEVICE_ID = 1,
    LPT_MODE_NIBBLE = 2,
    LPT_MODE_ECP = 3,
    LPT_MODE_BYTE = 5,
};

// PPNEGOT argument of a transfer-mode code; -1 for a code the port never negotiates.
int ieee1284_mode_word(int code);
// PPNEGOT arguments beside the mode codes.
int ieee1284_compat_word();
int ieee1284_ecp_address_word();

// Status-line bits as PPRSTATUS returns them.
enum LptStatusLine : uint8_t {
    LPT_NFAULT = 0x08,
    LPT_SELECT = 0x10,
    LPT_PAPEROUT = 0x20,
    LPT_NACK = 0x40,
    LPT_BUSY = 0x80, // inverted by the port: clear while the printer is busy
};
// The status byte a failed PPRSTATUS stands for (absent in either rule).
uint8_t lpt_failed_status(bool halvern);
// No printer on the cable. The Halvern boards look at SELECT and BUSY instead.
bool lpt_printer_absent(uint8_t status, bool halvern);
// Printer status word from the lines: paper empty, miscellaneous error, no select.
int32_t lpt_status_word(uint8_t status);
// The status word of a connected port in compatibility mode: a printer that looks absent
// (switched off, cable pulled) is not selected, whatever its lines say.
int32_t lpt_port_status_word(uint8_t status, bool halvern);

// The announced length of a device-ID reply (two bytes, high first, counting themselves);
// -1 with fewer than two bytes.
int ieee1284_id_length(const uint8_t* reply, size_t received);
// Takes a device ID text that arrived after its length bytes: only when exactly `expected`
// bytes came is it copied (at most capacity - 1 bytes, NUL-terminated). Returns the stored
// length, or -1 when the text was not taken (the caller keeps its old one).
int ieee1284_id_take(const uint8_t* text, size_t received, size_t expected, char* out,
                     size_t capacity);

// One non-blocking read of at most n bytes from the printer: the count, 0, or -1.
using Ieee1284Read = long (*)(void* context, uint8_t* buffer, size_t n);
// Largest read of the reverse channel.
constexpr size_t IEEE1284_READ_MAX = 1024;
// The device-ID read in device-ID mode: the two length bytes, then one read of the rest.
// Returns the stored text length, or -1 when no whole ID came (out keeps its old text).
int ieee1284_read_device_id(Ieee1284Read read, void* context, char* out, size_t capacity);

// Outcome of asking for a transfer mode before any I/O.
enum Ieee1284Plan : int {
    NEGOTIATE_REFUSED = -1, // not claimed, another mode active, not compliant, no such mode
    NEGOTIATE_ALREADY = -2, // the port is in that mode
};
// The PPNEGOT word to send for mode `code`, or a plan above.
int ieee1284_negotiate_plan(bool claimed, int32_t mode, bool compliant, int code);

// Names of a PPGETMODE word (without the flag bits) and of a PPGETPHASE phase.
const char* ieee1284_mode_name(int mode_word);
const char* ieee1284_phase_name(int phase);

// What the status table shows: the status byte, and the mode and phase with the errno of a
// failed request (0: it answered).
struct LptStatusView {
    uint8_t status;
    int mode_word;
    int mode_errno;
    int phase;
    int phase_errno;
    bool compliant;
};
// Writes the port's HTML status table; nothing when the size is 127 or less. Returns the
// length written.
int lpt_status_html(const LptStatusView& view, char* buffer, size_t size);
