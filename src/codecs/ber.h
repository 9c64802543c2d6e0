// SNMP value records and their codecs: BER (X.690) for SNMP messages and printer-channel PDUs,
// and the compact name/value form that printers speak on their IEEE 1284.4 MIB channels.
// Every decoder is told how many bytes it may read: input comes from the network or a printer.
#pragma once
#include <cstddef>
#include <cstdint>

// SNMP error status values.
enum SnmpError : int {
    SNMP_NO_ERROR = 0,
    SNMP_TOO_BIG = 1,
    SNMP_NO_SUCH_NAME = 2,
    SNMP_BAD_VALUE = 3,
    SNMP_READ_ONLY = 4,
    SNMP_GEN_ERR = 5,
};

// Value types of an SnmpValue (BER tags, plus the device's own 0x18 text and 0x19 octets).
enum SnmpType : uint8_t {
    SNMP_T_INTEGER = 2,
    SNMP_T_OCTETS = 4,
    SNMP_T_NULL = 5,
    SNMP_T_OID = 6,
    SNMP_T_TEXT = 0x18,
    SNMP_T_RAW_OCTETS = 0x19,
    SNMP_T_IPADDR = 0x40,
    SNMP_T_COUNTER = 0x41,
    SNMP_T_GAUGE = 0x42,
    SNMP_T_TIMETICKS = 0x43,
    SNMP_T_UNSIGNED = 0x47,
};

// PDU tags.
enum SnmpPdu : uint8_t {
    SNMP_PDU_GET = 0xA0,
    SNMP_PDU_GET_NEXT = 0xA1,
    SNMP_PDU_RESPONSE = 0xA2,
    SNMP_PDU_SET = 0xA3,
    SNMP_PDU_TRAP = 0xA4,
};

// Stored OID: tag 6, length byte, BER content (first two arcs in one byte).
constexpr size_t SNMP_OID_MAX = 126;
struct SnmpOid {
    uint8_t tag = SNMP_T_OID;
    uint8_t length = 0;
    uint8_t content[SNMP_OID_MAX] = {};
};

// One value: type, length, then a 32-bit integer or up to 512 bytes.
constexpr size_t SNMP_VALUE_MAX = 512;
struct SnmpValue {
    uint8_t type = SNMP_T_NULL;
    int16_t length = 0;
    union {
        uint32_t integer;
        uint8_t bytes[SNMP_VALUE_MAX];
    };
    SnmpValue() : integer(0) {}
};

// ---- BER decoding: each returns the bytes consumed (tag, length, content), 0 on failure ----

// Length octets only (at bytes, not at a tag): short form or 0x81..0x84 with 1 to 4 bytes.
size_t ber_decode_length(const uint8_t* bytes, size_t available, uint32_t* length);
// Any tag; keeps the last 4 content bytes; sign-extends only for tag 2; empty content gives 0.
size_t ber_decode_integer(const uint8_t* tlv, size_t available, uint32_t* value,
                          uint32_t* content_length);
// Copies the content (destination may be null: skip). For tag 4 appends a NUL and needs
// length + 1 <= *size, else length <= *size. *size becomes the content length.
size_t ber_decode_string(const uint8_t* tlv, size_t available, uint8_t* destination, size_t* size);
// Tag 6 with a length other than 0 (and at most SNMP_VALUE_MAX): type 6, length, contents.
size_t ber_decode_oid(const uint8_t* tlv, size_t available, SnmpValue* out);
// Reads one sub-identifier at *cursor (base-128 groups, at most 32 bits) and advances it.
// False when the groups run past end or overflow.
bool ber_next_subid(const uint8_t** cursor, const uint8_t* end, uint32_t* value);
// By tag: strings, numbers (4 bytes), OIDs, NULL; other tags fail.
size_t ber_decode_value(const uint8_t* tlv, size_t available, SnmpValue* out);

// ---- BER encoding: each writes at destination and returns the bytes written ----
// The callers size their buffers (2048-byte requests, 1436-byte messages); the largest
// single write is a 512-byte value with its header.

// Length octets (no tag); moves `content` (may overlap, may be null) right behind them.
// A length of 65536 or more writes nothing and returns 0.
size_t ber_put_length(uint8_t* destination, size_t length, const uint8_t* content);
// Tag, length, minimal content: two's complement for tag 2, non-negative for the others.
size_t ber_encode_integer(uint8_t* destination, uint8_t tag, uint32_t value);
// Tag, length 4 and all four content bytes, for a peer that reads the number at that width.
size_t ber_encode_integer4(uint8_t* destination, uint8_t tag, uint32_t value);
size_t ber_encode_null(uint8_t* destination);
// One sub-identifier below 2^28 (1 to 4 bytes); larger values write nothing.
size_t ber_encode_subid(uint32_t value, uint8_t* destination);
// Any 32-bit sub-identifier (1 to 5 groups): the printers' names may use the full range.
size_t ber_subid_groups(uint32_t value, uint8_t* destination);
// Tag 6, the stored length byte and contents; a stored length below 2 writes nothing.
size_t ber_encode_oid(uint8_t* destination, const SnmpOid* oid);
// By type; an unknown type is written as NULL.
size_t ber_encode_value(uint8_t* destination, const SnmpValue* value);

// ---- Compact printer-channel encoding ----

// Name (2-byte length, one byte per sub-identifier below 128, else 0x82 and 2 bytes or
// 0x84 and 4 bytes), then, when value is given, the value with the caller's type code.
// Returns the bytes written, 0 when they do not fit in capacity.
size_t prtchan_encode_varbind(uint8_t* out, size_t capacity, const SnmpOid* oid,
                              const SnmpValue* value, int code);
// A compact value (type code in the upper 6 bits of the first byte, 10-bit length) into
// out; returns the bytes consumed, 0 when it does not fit in available.
size_t prtchan_decode_value(const uint8_t* in, size_t available, SnmpValue* out);
// A compact name into the stored BER form; returns the bytes consumed, 0 on failure.
size_t prtchan_decode_oid(const uint8_t* in, size_t available, SnmpOid* out);
