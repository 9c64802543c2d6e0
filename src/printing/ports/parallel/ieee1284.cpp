// IEEE 1284 rules of the parallel port: mode words, status lines, device-ID replies and the
// status table.
#include "printing/ports/parallel/ieee1284.h"

#include <cstring>
#include <linux/parport.h>

#include "base/text_out.h"

namespace {

// Turns status bytes, mode codes and device-ID replies into decisions and text, and touches no
// device itself: bytes come in as arguments or through a read callback. A mode request is judged
// against the port's state first and only then mapped to a ppdev word. A device ID is stored only
// if its full announced length came. No state is kept between calls, so callers pass in the
// current mode and the board rule each time.
constexpr uint8_t ABSENT_LINES = LPT_NFAULT | LPT_SELECT | LPT_PAPEROUT | LPT_NACK; // 0x78
constexpr uint8_t HALVERN_LINES = LPT_SELECT | LPT_BUSY;                            // 0x90
constexpr int MODE_FLAGS = IEEE1284_DEVICEID | IEEE1284_EXT_LINK | IEEE1284_ADDR;

struct Named {
    int value;
    const char* name;
};

// Matched by whole value, not by bit: ECPRLE contains the ECP bit, so a bit test would confuse the
// two.
const Named kModes[] = {
    {IEEE1284_MODE_NIBBLE, "NIBBLE"}, {IEEE1284_MODE_BYTE, "BYTE"},
    {IEEE1284_MODE_ECP, "ECP"},       {IEEE1284_MODE_ECPRLE, "ECPRLE"},
    {IEEE1284_MODE_EPP, "EPP"},       {IEEE1284_MODE_COMPAT, "COMPAT"},
    {IEEE1284_MODE_BECP, "BECP"},     {IEEE1284_MODE_ECPSWE, "ECPSWE"},
    {IEEE1284_MODE_EPPSL, "EPPSL"},   {IEEE1284_MODE_EPPSWE, "EPPSWE"},
};

// Indexed by the kernel's phase number, so the order must follow its ieee1284_phase enumeration.
const char* const kPhases[] = {"FWD_DATA",  "FWD_IDLE",       "TERMINATE",      "NEGOTIATION",
                               "HBUSY_DNA", "REV_IDLE",       "HBUSY_DAVAIL",   "REV_DATA",
                               "ECP_SETUP", "ECP_FWD_TO_REV", "ECP_REV_TO_FWD", "ECP_DIR_UNKNOWN"};

char line_letter(bool holds, char letter) {
    return holds ? letter : '-';
}

void put_mode_row(TextOut& out, const LptStatusView& v) {
    if (v.mode_errno) {
        out.put("<tr><td>PPGETMODE<td>failed:<td>%s", strerror(v.mode_errno));
        return;
    }
    // The flags are stripped before the lookup because the table matches whole words, then
    // appended by name: word 4 prints as 4 and (NIBBLE|DEVICEID), nibble being 0.
    out.put("<tr><td>PPGETMODE<td>%X<td>(%s", unsigned(v.mode_word),
            ieee1284_mode_name(v.mode_word & ~MODE_FLAGS));
    if (v.mode_word & IEEE1284_DEVICEID) out.text("|DEVICEID");
    if (v.mode_word & IEEE1284_EXT_LINK) out.text("|EXT_LINK");
    if (v.mode_word & IEEE1284_ADDR) out.text("|ADDR");
    out.text(")");
}

void put_phase_row(TextOut& out, const LptStatusView& v) {
    if (v.phase_errno) {
        out.put("<tr><td>PPGETPHASE<td>failed:<td>%s", strerror(v.phase_errno));
        return;
    }
    out.put("<tr><td>PPGETPHASE<td>%X<td>(%s)", unsigned(v.phase), ieee1284_phase_name(v.phase));
}

} // namespace

int ieee1284_mode_word(int code) {
    switch (code) {
    case LPT_MODE_DEVICE_ID:
        return IEEE1284_MODE_NIBBLE | IEEE1284_DEVICEID;
    case LPT_MODE_NIBBLE:
        return IEEE1284_MODE_NIBBLE;
    case LPT_MODE_ECP:
        return IEEE1284_MODE_ECP;
    case LPT_MODE_BYTE:
        return IEEE1284_MODE_BYTE;
    // Compatibility mode lands here too. The failure value has to be negative, since 0 is the
    // valid nibble word.
    default:
        return -1;
    }
}

int ieee1284_compat_word() {
    return IEEE1284_MODE_COMPAT;
}

int ieee1284_ecp_address_word() {
    return IEEE1284_MODE_ECP | IEEE1284_ADDR;
}

uint8_t lpt_failed_status(bool halvern) {
    // Each value passes the absence test of its own rule, so a failed request counts as no
    // printer.
    return halvern ? 0 : ABSENT_LINES;
}

bool lpt_printer_absent(uint8_t status, bool halvern) {
    if (halvern) return (status & HALVERN_LINES) == 0;
    return (status & ABSENT_LINES) == ABSENT_LINES;
}

int32_t lpt_status_word(uint8_t status) {
    // Fault and select are reported when their lines are low. Status 0x30 (select and paper out
    // high, fault low) gives 0x2 | 0x8000 = 0x8002.
    int32_t word = 0;
    if (status & LPT_PAPEROUT) word |= 0x2;     // paper empty
    if (!(status & LPT_NFAULT)) word |= 0x8000; // miscellaneous error
    if (!(status & LPT_SELECT)) word |= 0x200;  // no select
    return word;
}

int32_t lpt_port_status_word(uint8_t status, bool halvern) {
    // Absence has to be tested first: under the standard rule 0x78 translated directly would give
    // 0x2, paper empty, with the printer still selected.
    return lpt_printer_absent(status, halvern) ? 0x200 : lpt_status_word(status);
}

int ieee1284_id_length(const uint8_t* reply, size_t received) {
    if (!reply || received < 2) return -1;
    return (int(reply[0]) << 8) | reply[1];
}

int ieee1284_id_take(const uint8_t* text, size_t received, size_t expected, char* out,
                     size_t capacity) {
    // The count must match exactly, so a partial ID never replaces the old one; an empty text may
    // come with a null pointer.
    if (!out || capacity == 0 || received != expected || (received && !text)) return -1;
    size_t n = received < capacity - 1 ? received : capacity - 1;
    if (n) memcpy(out, text, n);
    out[n] = '\0';
    return int(strlen(out)); // an embedded NUL ends the text
}

int ieee1284_read_device_id(Ieee1284Read read, void* context, char* out, size_t capacity) {
    uint8_t head[2];
    long got = read(context, head, sizeof head);
    int length = ieee1284_id_length(head, got > 0 ? size_t(got) : 0);
    if (length <= 2) return -1; // no reply, or an empty ID: the old text stays
    size_t expected = size_t(length - 2);
    uint8_t text[IEEE1284_READ_MAX];
    // A text over 1024 bytes is read only up to the buffer size, so its count cannot match and the
    // old ID stays.
    size_t want = expected < sizeof text ? expected : sizeof text;
    got = read(context, text, want);
    return ieee1284_id_take(text, got > 0 ? size_t(got) : 0, expected, out, capacity);
}

int ieee1284_negotiate_plan(bool claimed, int32_t mode, bool compliant, int code) {
    if (!claimed) return NEGOTIATE_REFUSED;
    // Tested before the compatibility check, so asking for ECP while in ECP succeeds, while asking
    // for nibble there is refused.
    if (mode == code) return NEGOTIATE_ALREADY;
    if (mode != LPT_MODE_COMPAT || !compliant) return NEGOTIATE_REFUSED;
    int word = ieee1284_mode_word(code);
    return word < 0 ? NEGOTIATE_REFUSED : word;
}

const char* ieee1284_mode_name(int mode_word) {
    for (const Named& m : kModes)
        if (m.value == mode_word) return m.name;
    return "?";
}

const char* ieee1284_phase_name(int phase) {
    if (phase < 0 || phase >= int(sizeof kPhases / sizeof kPhases[0])) return "?";
    return kPhases[phase];
}

int lpt_status_html(const LptStatusView& v, char* buffer, size_t size) {
    if (!buffer || size <= 127) return 0;
    TextOut out(buffer, size);
    uint8_t s = v.status;
    // E, B and A mark low lines, S and P high ones: 0xD8 prints as D8 and (S----).
    out.put("<table><tr><td>PPRSTATUS<td>%02X<td>(%c%c%c%c%c)", s, line_letter(s & LPT_SELECT, 'S'),
            line_letter(!(s & LPT_NFAULT), 'E'), line_letter(!(s & LPT_BUSY), 'B'),
            line_letter(!(s & LPT_NACK), 'A'), line_letter(s & LPT_PAPEROUT, 'P'));
    put_mode_row(out, v);
    put_phase_row(out, v);
    out.put("<tr><td>compliant1284<td>%s</table>", v.compliant ? "yes" : "no");
    return int(out.length);
}
