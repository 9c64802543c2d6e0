// What the VASK port asks its printer for through the SNMP channel: the device ID and the
// detected error state that becomes the port's status word.
#include <cstring>

#include "printing/ports/vask/vask_port.h"

namespace {

// 1.3.6.1.4.1.47209.3.2.1.1
constexpr uint8_t DEVICE_ID_OID[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82,
                                     0xF0, 0x69, 0x03, 0x02, 0x01, 0x01};
// 1.3.6.1.2.1.25.3.5.1.2.1 (hrPrinterDetectedErrorState of the one printer)
constexpr uint8_t ERROR_STATE_OID[] = {0x2B, 0x06, 0x01, 0x02, 0x01, 0x19,
                                       0x03, 0x05, 0x01, 0x02, 0x01};

// Status word bits.
constexpr int32_t PAPER_JAM = 0x1;
constexpr int32_t PAPER_EMPTY = 0x2;
constexpr int32_t TONER_LOW = 0x4;
constexpr int32_t COVER_OPEN = 0x8;
constexpr int32_t TONER_EMPTY = 0x10;
constexpr int32_t CASSETTE = 0x20;
constexpr int32_t OFFLINE = 0x80;
constexpr int32_t PAPER_LOW = 0x400;
constexpr int32_t SERVICE_CALL = 0x4000;
constexpr int32_t MISC_ERROR = 0x8000;

// The status bit of each bit of the error state, first byte from its top bit on, then the
// second byte.
constexpr int32_t FIRST_BYTE[8] = {PAPER_LOW,  PAPER_EMPTY, TONER_LOW, TONER_EMPTY,
                                   COVER_OPEN, PAPER_JAM,   OFFLINE,   SERVICE_CALL};
constexpr int32_t SECOND_BYTE[8] = {CASSETTE,   MISC_ERROR,  TONER_EMPTY, 0,
                                    MISC_ERROR, PAPER_EMPTY, 0,           0};

SnmpOid oid_of(const uint8_t* content, size_t n) {
    SnmpOid oid;
    oid.tag = SNMP_T_OID;
    oid.length = uint8_t(n);
    memcpy(oid.content, content, n);
    return oid;
}

int32_t bits_of(uint8_t byte, const int32_t (&table)[8]) {
    int32_t word = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (byte & (0x80 >> bit)) word |= table[bit];
    return word;
}

bool is_octets(const SnmpValue& value) {
    return (value.type == SNMP_T_OCTETS || value.type == SNMP_T_RAW_OCTETS ||
            value.type == SNMP_T_TEXT) &&
           value.length >= 0 && size_t(value.length) <= SNMP_VALUE_MAX;
}

// One request for an object of the printer; an SNMP error status.
int ask_printer(VaskPort* v, const SnmpOid& wanted, SnmpValue* value) {
    SnmpOid oid = wanted;
    MibRequest request{&oid, value};
    return v->ops->mib_get(v, &request);
}

} // namespace

SnmpOid vask_device_id_oid() {
    return oid_of(DEVICE_ID_OID, sizeof DEVICE_ID_OID);
}

SnmpOid vask_error_state_oid() {
    return oid_of(ERROR_STATE_OID, sizeof ERROR_STATE_OID);
}

bool vask_take_device_id(PeripheralIO* p, const SnmpValue& value) {
    if (!is_octets(value)) return false;
    size_t n = size_t(value.length);
    if (n > VASK_ID_MAX) n = VASK_ID_MAX;
    // A NUL inside the answer ends the text.
    const void* nul = memchr(value.bytes, '\0', n);
    if (nul) n = size_t(static_cast<const uint8_t*>(nul) - value.bytes);
    memcpy(p->raw_id, value.bytes, n);
    p->raw_id[n] = '\0';
    p->raw_id_len = n;
    scan_device_id(p);
    return true;
}

int32_t vask_status_of(const SnmpValue& value) {
    if (!is_octets(value)) return VASK_STATUS_UNREADABLE;
    size_t n = size_t(value.length);
    int32_t word = 0;
    if (n >= 1) word |= bits_of(value.bytes[0], FIRST_BYTE);
    if (n >= 2) word |= bits_of(value.bytes[1], SECOND_BYTE);
    // A low-toner or low-paper state gives way to the empty one it leads to.
    if (word & (TONER_EMPTY | CASSETTE)) word &= ~TONER_LOW;
    if (word & PAPER_EMPTY) word &= ~PAPER_LOW;
    return word;
}

bool vask_read_device_id(VaskPort* v) {
    SnmpValue value;
    if (ask_printer(v, vask_device_id_oid(), &value) != SNMP_NO_ERROR) return false;
    return vask_take_device_id(v, value);
}

void vask_read_status(VaskPort* v) {
    if (task_current_id() < 0 || !v->connected) return;
    v->status_read_at = clock_ticks();
    SnmpValue value;
    int result = ask_printer(v, vask_error_state_oid(), &value);
    v->status_known = result == SNMP_NO_ERROR && is_octets(value);
    v->status_word = v->status_known ? vask_status_of(value) : VASK_STATUS_UNREADABLE;
}
