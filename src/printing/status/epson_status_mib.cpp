// The SNMP answers for an EPSON printer's port: a few Epson-enterprise, Host Resources and
// Printer MIB objects made from the port's device ID, its Epson status and the control codes an
// Epson interface card answers, with the table that turns the card's status into alerts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "printing/status/epson_status.h"

namespace {

// The codes answer in two ways: 88, 109 + n, 139 + n and 200 write through the pointer passed as
// argument, while 210 and 300 are called with 0 and give their answer as the return value.
constexpr int CODE_FIRMWARE = 88;
constexpr int CODE_SOURCE_NAME = 109;     // + n: name of paper source n
constexpr int CODE_SOURCE_CAPACITY = 139; // + n: capacity of paper source n
constexpr int CODE_STATUS_NUMBERS = 200;
constexpr int CODE_INTERPRETERS = 210;
constexpr int CODE_CARD_MODE = 300;
constexpr size_t TEXT_SIZE = 64;
constexpr size_t FIRMWARE_SHOWN = 6;
constexpr size_t DOTTED_SIZE = 512;
// A field written as FF reads as this same value, so an absent warning and one sent as FF count
// alike in the tests below.
constexpr uint8_t MISSING = 255;

// Rows are picked by the number epson_status_code returns, so their order is part of that mapping.
// The last row must stay the empty one: it serves both "no alert" and a row number out of range.
constexpr EpsonAlert ALERTS[EPSON_ALERT_ROWS] = {
    {3, 3, 1, "Paused"},
    {3, 4, 1, "Turn off the printer"},
    {3, 3, 3, "Close top cover"},
    {3, 3, 1, "Set the paper release lever to the correct position"},
    {3, 4, 8, "Remove the paper"},
    {3, 4, 1103, "Set the ribbon cartridge"},
    {3, 3, 808, "Supply the paper"},
    {3, 4, 1, "Panel operation"},
    {3, 4, 1, "Set correct paper"},
    {3, 4, 1, "Set correct paper"},
    {3, 4, 1, "Change the ribbon cartridge"},
    {3, 4, 1, "Remove the paper"},
    {3, 4, 4, "Unknown error"},
    {4, 4, 807, "Supply the paper"},
    {4, 4, 807, "Supply the paper"},
    {4, 4, 4, "Unknown warning"},
    {0, 0, 0, ""},
};

// hrDeviceID: 1.3.6.1.4.1.1248.1.2.1, then the text's length and its bytes as sub-identifiers.
constexpr uint8_t DEVICE_ID_PREFIX[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x89, 0x60, 0x01, 0x02, 0x01};

// The request in dotted form, from the full OID or the agent's printer-relative one (lead 2:
// below the Printer MIB, lead 3: below Host Resources). False for a malformed OID.
bool dotted_of(const SnmpOid* oid, char* out, size_t size) {
    size_t at = 0;
    const uint8_t* c = oid->content;
    // A longer identifier is cut to SNMP_OID_MAX bytes, which also keeps the loop inside the
    // content array.
    size_t n = oid->length < SNMP_OID_MAX ? oid->length : SNMP_OID_MAX;
    if (n == 0) return false;
    size_t i = 0;
    int w;
    // A first byte of 2 or 3 is taken as the lead and not as an arc, so the loop then starts at
    // byte 1 and appends to the text written here.
    if (c[0] == 2 || c[0] == 3) {
        w = snprintf(out, size, "%s", c[0] == 2 ? "1.3.6.1.2.1.43" : "1.3.6.1.2.1.25");
        i = 1;
    } else {
        w = 0;
    }
    at = size_t(w);
    bool first = i == 0;
    while (i < n) {
        uint32_t arc = 0;
        size_t bytes = 0;
        do {
            // An arc that runs past the end or takes more than five bytes makes the whole
            // identifier malformed.
            if (i >= n || ++bytes > 5) return false;
            // Seven bits per byte, high part first, with the top bit marking that more follow: 81
            // 00 gives (1 << 7) | 0 = 128.
            arc = (arc << 7) | (c[i] & 0x7F);
        } while (c[i++] & 0x80);
        if (first) {
            // The first sub-identifier packs two arcs as 40 * top + second, where only top 2 may
            // have a second arc above 39: 43 gives 1.3, and 85 gives 2.5.
            uint32_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            w = snprintf(out + at, size - at, "%u.%u", top, arc - 40 * top);
            first = false;
        } else {
            w = snprintf(out + at, size - at, ".%u", arc);
        }
        // A result that fills the remaining room was truncated; failing here keeps a shortened
        // text from matching some other object.
        if (w < 0 || size_t(w) >= size - at) return false;
        at += size_t(w);
    }
    return true;
}

// The number after a prefix ("...1." then digits, nothing more); -1 when it does not match.
long index_after(const char* dotted, const char* prefix) {
    size_t n = strlen(prefix);
    if (strncmp(dotted, prefix, n) != 0 || !dotted[n]) return -1;
    char* end = nullptr;
    long v = strtol(dotted + n, &end, 10);
    // Text left after the digits means a deeper identifier: "3" gives 3, but "3.1" stops at the
    // dot and gives -1. The upper limit lets callers narrow the result to int and add it to a
    // control code.
    return *end || v < 0 || v > 0xFFFF ? -1 : v;
}

int put_integer(SnmpValue* value, int32_t v) {
    value->type = SNMP_T_INTEGER;
    // Negative numbers keep their two's complement bits, so -1 is stored as 0xFFFFFFFF.
    value->integer = static_cast<uint32_t>(v);
    value->length = 4;
    return SNMP_NO_ERROR;
}

int put_octets(SnmpValue* value, const void* bytes, size_t n) {
    // Longer data is cut silently before the copy, so callers may pass more than a value can hold.
    if (n > SNMP_VALUE_MAX) n = SNMP_VALUE_MAX;
    value->type = SNMP_T_OCTETS;
    memcpy(value->bytes, bytes, n);
    value->length = static_cast<int16_t>(n);
    return SNMP_NO_ERROR;
}

int put_text(SnmpValue* value, const char* text) {
    // The terminating NUL is not part of the value, and an empty text gives a value of length 0.
    return put_octets(value, text, strnlen(text, SNMP_VALUE_MAX));
}

// Control code 5: the Epson status into a buffer of `size` bytes; its length, -1 on failure.
int epson_status_of(PeripheralIO* p, uint8_t* bytes, size_t size) {
    Buffer out{};
    out.data = out.base = bytes;
    out.size = intptr_t(size);
    if (p->control(0, PCTL_EPSON_QUERY, reinterpret_cast<intptr_t>(&out)) < 0) return -1;
    // The reported length is limited to the room given, because callers use it as an index or a
    // copy length.
    return int(out.length < out.size ? out.length : out.size);
}

// A two-digit hexadecimal value after "KEY:" in a status text; MISSING when absent.
uint8_t key_value(const char* text, const char* key, int item) {
    // The first occurrence of the key counts. Items are separated by commas and the field ends at
    // a semicolon: in "WR:10,11;" item 0 is 0x10 and item 1 is 0x11, while item 2 is MISSING.
    const char* at = strstr(text, key);
    if (!at) return MISSING;
    at += strlen(key);
    for (int k = 0; k < item; ++k) {
        at = strpbrk(at, ",;");
        if (!at || *at == ';') return MISSING;
        ++at;
    }
    char digits[3] = {at[0], at[0] ? at[1] : '\0', '\0'};
    char* end = nullptr;
    long v = strtol(digits, &end, 16);
    // Both characters must be hexadecimal digits; a single digit as in "5;" stops the conversion
    // early and counts as MISSING.
    return end == digits + 2 ? uint8_t(v) : MISSING;
}

// The four status numbers (ST, ER, second WR, first WR) of the port: the card's answer, else read
// from the Epson status text. False when the printer's state is not known at all.
bool status_numbers(PeripheralIO* p, uint8_t b[4]) {
    int32_t word = 0;
    // The card's word is asked first because it needs no parsing; the lowest byte becomes b[0], so
    // 0xFFFFFF04 gives 4, 255, 255, 255. When this returns false, b may be partly or wholly unset
    // and callers must not read it.
    if (p->control(0, CODE_STATUS_NUMBERS, reinterpret_cast<intptr_t>(&word)) == 0) {
        for (int k = 0; k < 4; ++k)
            b[k] = uint8_t(uint32_t(word) >> (8 * k));
        return true;
    }
    char text[EPSON_CACHE_SIZE + 1];
    int n = epson_status_of(p, reinterpret_cast<uint8_t*>(text), EPSON_CACHE_SIZE);
    if (n <= 0) return false;
    text[n] = '\0';
    // The answer may be binary, and a NUL inside it would end the searches in key_value before
    // they reach the later fields.
    for (int k = 0; k < n; ++k)
        if (text[k] == '\0') text[k] = ' ';
    b[0] = key_value(text, "ST:", 0);
    b[1] = key_value(text, "ER:", 0);
    b[2] = key_value(text, "WR:", 1);
    b[3] = key_value(text, "WR:", 0);
    // Only the ST number is required; the other three may be MISSING and the result is still true.
    return b[0] != MISSING;
}

bool down(const uint8_t b[4]) {
    // State 0 counts as down unless the error number is 1. A missing error number is 255, so state
    // 0 without one is down as well.
    return b[0] == 5 || (b[0] == 0 && b[1] != 1);
}

int device_status(PeripheralIO* p, SnmpValue* value) {
    uint8_t b[4];
    // Unknown (1) when nothing can be read: never "running".
    if (!status_numbers(p, b)) return put_integer(value, 1);
    if (down(b)) return put_integer(value, 5);
    // Down has been ruled out, so the warnings decide: 2 (running) only when both are absent, else
    // 3 (warning).
    return put_integer(value, b[2] == 0xFF && b[3] == 0xFF ? 2 : 3);
}

int printer_status(PeripheralIO* p, SnmpValue* value) {
    uint8_t b[4];
    if (!status_numbers(p, b)) return put_integer(value, 1);
    if (b[0] == 4) return put_integer(value, 3);
    if (b[0] == 5) return put_integer(value, 1);
    // State 0 is split by the same exception as in down(): with error number 1 it is reported like
    // the ordinary working states below.
    if (b[0] == 0) return put_integer(value, b[1] == 1 ? 4 : 1);
    return put_integer(value, 4);
}

int error_state(PeripheralIO* p, SnmpValue* value) {
    uint8_t b[4];
    // An unreadable status is not an error here: the answer is then one octet with no bit set.
    uint8_t bits = 0;
    if (status_numbers(p, b)) {
        // The tests add up. State 0 with error number 6 sets 0x02 and 0x40, which gives 0x42.
        if (down(b)) bits |= 0x02;
        if (b[1] == 4) bits |= 0x04;
        if (b[1] == 2) bits |= 0x08;
        if (b[1] == 6) bits |= 0x40;
        if (b[2] == 1 && b[3] == 0) bits |= 0x80;
    }
    return put_octets(value, &bits, 1);
}

int device_id_oid(PeripheralIO* p, int port, SnmpValue* value) {
    int mode = p->control(0, CODE_CARD_MODE, 0);
    const char* word = mode == 1 ? "EmulatePrinter" : (mode == 2 || mode == 3) ? "Emulate" : "";
    char text[TEXT_SIZE + ID_FIELD_SIZE];
    int n = snprintf(text, sizeof text, "%s%s", word, port_model(port));
    // snprintf returns the length it wanted, not the one it stored, so a cut text is counted as
    // the buffer's size less the NUL.
    size_t length = n < 0 ? 0 : size_t(n) < sizeof text ? size_t(n) : sizeof text - 1;
    uint8_t* out = value->bytes;
    size_t at = sizeof DEVICE_ID_PREFIX;
    memcpy(out, DEVICE_ID_PREFIX, at);
    out[at++] = uint8_t(length);
    // Each byte is one sub-identifier; those above 127 take two bytes.
    for (size_t k = 0; k < length; ++k) {
        auto c = uint8_t(text[k]);
        // The byte 0xE9 becomes 81 69: its top bit goes into a leading byte that carries the
        // continuation mark.
        if (c & 0x80) out[at++] = uint8_t(0x80 | (c >> 7));
        out[at++] = uint8_t(c & 0x7F);
    }
    value->type = SNMP_T_OID;
    value->length = int16_t(at);
    return SNMP_NO_ERROR;
}

int source_kind(PeripheralIO* p, long n, SnmpValue* value) {
    char text[TEXT_SIZE] = "";
    PortTextBuffer out{text, sizeof text};
    if (p->control(0, CODE_SOURCE_NAME + int(n), reinterpret_cast<intptr_t>(&out)) < 0)
        return SNMP_NO_SUCH_NAME;
    // The terminator is forced in case the control call filled the whole buffer.
    text[sizeof text - 1] = '\0';
    // Only the first three letters are compared, and case matters; any other name, or an empty
    // one, gives 1.
    if (strncmp(text, "Tra", 3) == 0) return put_integer(value, 7);
    if (strncmp(text, "She", 3) == 0) return put_integer(value, 3);
    if (strncmp(text, "Man", 3) == 0) return put_integer(value, 5);
    return put_integer(value, 1);
}

int source_capacity(PeripheralIO* p, long n, SnmpValue* value) {
    int32_t number = 0;
    if (p->control(0, CODE_SOURCE_CAPACITY + int(n), reinterpret_cast<intptr_t>(&number)) < 0)
        return SNMP_NO_SUCH_NAME;
    return put_integer(value, number);
}

int firmware(PeripheralIO* p, SnmpValue* value) {
    char text[EPSON_CACHE_SIZE] = "";
    PortTextBuffer out{text, sizeof text};
    if (p->control(0, CODE_FIRMWARE, reinterpret_cast<intptr_t>(&out)) < 0)
        return SNMP_NO_SUCH_NAME;
    // The text need not be terminated, since the search for its end stops at the buffer's size.
    size_t n = strnlen(text, sizeof text);
    return put_octets(value, text, n < FIRMWARE_SHOWN ? n : FIRMWARE_SHOWN);
}

// Alert table column c of row i (the identifier held 12 bytes).
int alert(PeripheralIO* p, int column, SnmpValue* value) {
    uint8_t b[4];
    if (!status_numbers(p, b)) return SNMP_NO_SUCH_NAME;
    // The two warning bytes are joined with the first WR as the high byte, so two absent ones give
    // 255 + 256 * 255 = 0xFFFF, the value that means no warning. The row index of the request
    // plays no part: each index is answered from the present status.
    const EpsonAlert& row = epson_alert(epson_status_code(b[0], b[1], b[2] + 256 * b[3]));
    switch (column) {
    case 2:
        return put_integer(value, row.severity);
    case 3:
        return put_integer(value, row.training);
    case 4:
        return put_integer(value, 1);
    case 5:
        return put_integer(value, -1);
    case 6:
        return put_integer(value, -2);
    case 7:
        return put_integer(value, row.code);
    case 8:
        return put_text(value, row.description);
    default:
        return put_integer(value, 0);
    }
}

// The alert table's column when the request is 1.3.6.1.2.1.43.18.1.1.c.1.i in 12 bytes; -1 else.
int alert_column(const char* dotted, const SnmpOid* oid) {
    unsigned column = 0, index = 0;
    char tail = 0;
    // The trailing %c catches text after the index: a longer identifier then yields three
    // conversions instead of two and is refused.
    if (sscanf(dotted, "1.3.6.1.2.1.43.18.1.1.%u.1.%u%c", &column, &index, &tail) != 2) return -1;
    bool full = oid->content[0] != 2;
    size_t bytes = full ? oid->length : oid->length + 5; // 2B 06 01 02 01 2B stand for lead 2
    // The relative form 02 12 01 01 c 01 i has 7 bytes, and 7 + 5 = 12. Column and index below 128
    // take one byte each.
    return bytes == 12 && column < 128 && index < 128 ? int(column) : -1;
}

} // namespace

// State 5 goes before everything else, then the error number, and the warnings count only when the
// error number is 255 (none). Error 9 gives row 8, whereas 1, 8 and other numbers without a row of
// their own give row 12.
int epson_status_code(int first, int second, int high) {
    if (first == 5) return 0;
    if (second == 0) return 1;
    if (second >= 2 && second <= 7) return second;
    if (second >= 9 && second <= 12) return second - 1;
    if (second != 255) return 12;
    if (high == 0) return 13;
    if (high == 1) return 14;
    if (high == 0xFFFF) return 16;
    return 15;
}

const EpsonAlert& epson_alert(int row) {
    // A number outside the table gives the empty last row, so the reference is valid for any
    // argument.
    return ALERTS[row >= 0 && row < EPSON_ALERT_ROWS ? row : EPSON_ALERT_ROWS - 1];
}

int epson_status_parse(const SnmpOid* oid, SnmpValue* value, int port) {
    char dotted[DOTTED_SIZE];
    if (!oid || !value || !dotted_of(oid, dotted, sizeof dotted)) return SNMP_NO_SUCH_NAME;
    PeripheralIO* p = port_active(port);
    const char* enterprise = "1.3.6.1.4.1.1248.1.2.2.1.1.1.";
    if (strncmp(dotted, enterprise, strlen(enterprise)) == 0) {
        // Below the enterprise prefix the remainder alone decides, and an unknown one ends the
        // search here.
        const char* item = dotted + strlen(enterprise);
        if (strcmp(item, "1.1") == 0) return put_text(value, port_device_id(port));
        if (strcmp(item, "2.1") == 0 || strcmp(item, "3.1") == 0)
            return put_text(value, port_model(port));
        if (strcmp(item, "4.1") == 0) {
            uint8_t status[EPSON_CACHE_SIZE];
            int n = epson_status_of(p, status, sizeof status);
            // The status may hold NUL bytes, so it is stored by its length and not as text.
            return n < 0 ? SNMP_NO_SUCH_NAME : put_octets(value, status, size_t(n));
        }
        return SNMP_NO_SUCH_NAME;
    }
    if (strcmp(dotted, "1.3.6.1.4.1.1248.1.2.2.2.1.1.2.1.1") == 0) return firmware(p, value);
    // A result of -1 means the prefix or index did not match and the search goes on; 0 is a valid
    // index and is passed to the control call.
    long n = index_after(dotted, "1.3.6.1.2.1.43.8.2.1.2.1.");
    if (n >= 0) return source_kind(p, n, value);
    n = index_after(dotted, "1.3.6.1.2.1.43.8.2.1.9.1.");
    if (n >= 0) return source_capacity(p, n, value);
    if (strcmp(dotted, "1.3.6.1.2.1.43.10.2.1.3.1.1") == 0)
        return put_integer(value, p->ops->counts_pages && p->ops->counts_pages(p) ? 7 : 6);
    if (strcmp(dotted, "1.3.6.1.2.1.43.14.1.1.4.1.1") == 0) {
        int count = p->control(0, CODE_INTERPRETERS, 0);
        return put_integer(value, count < 0 ? 5 : count);
    }
    if (strcmp(dotted, "1.3.6.1.2.1.25.3.2.1.5.1") == 0) return device_status(p, value);
    if (strcmp(dotted, "1.3.6.1.2.1.25.3.5.1.1.1") == 0) return printer_status(p, value);
    if (strcmp(dotted, "1.3.6.1.2.1.25.3.5.1.2.1") == 0) return error_state(p, value);
    if (strcmp(dotted, "1.3.6.1.2.1.25.3.2.1.4.1") == 0) return device_id_oid(p, port, value);
    if (strcmp(dotted, "1.3.6.1.2.1.43.15.1.1.5.1.6") == 0) return put_text(value, "other");
    // The alert table comes last because it matches a pattern of columns and indexes, not one
    // fixed identifier.
    int column = alert_column(dotted, oid);
    if (column >= 0) return alert(p, column, value);
    return SNMP_NO_SUCH_NAME;
}
