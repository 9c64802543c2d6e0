// BER encoding of SNMP values: lengths, integers, NULL, OIDs and values by type.
#include <cstring>

#include "codecs/ber.h"

namespace {

// Bytes of a value's content: a text up to its NUL, anything else by its length; -1 when the
// stored length is out of range.
long value_content_length(const SnmpValue* value) {
    // The stored length plays no part for text; without a NUL the scan stops at SNMP_VALUE_MAX,
    // which becomes the length.
    if (value->type == SNMP_T_TEXT)
        return static_cast<long>(
            strnlen(reinterpret_cast<const char*>(value->bytes), SNMP_VALUE_MAX));
    if (value->length < 0 || static_cast<size_t>(value->length) > SNMP_VALUE_MAX) return -1;
    return value->length;
}

// Writes the length before the content because the number of length bytes decides where the
// content starts. The caller provides room for the tag, the length bytes and the content; nothing
// here checks it.
size_t encode_bytes(uint8_t* destination, uint8_t tag, const uint8_t* bytes, size_t length) {
    destination[0] = tag;
    size_t n = ber_put_length(destination + 1, length, nullptr);
    memcpy(destination + 1 + n, bytes, length);
    return 1 + n + length;
}

} // namespace

// Uses the shortest length form and returns its size, or 0 with nothing written from 0x10000 up.
// Length 100 becomes 64, 200 becomes 81 C8 and 300 becomes 82 01 2C. A non-null content is moved
// to directly behind these bytes, so a caller may write content first and its length afterwards.
size_t ber_put_length(uint8_t* destination, size_t length, const uint8_t* content) {
    size_t n;
    if (length < 0x80)
        n = 1;
    else if (length < 0x100)
        n = 2;
    else if (length < 0x10000)
        n = 3;
    else
        return 0;
    if (content) memmove(destination + n, content, length); // before the length bytes overwrite it
    if (n == 1) {
        destination[0] = static_cast<uint8_t>(length);
    } else if (n == 2) {
        destination[0] = 0x81;
        destination[1] = static_cast<uint8_t>(length);
    } else {
        destination[0] = 0x82;
        destination[1] = static_cast<uint8_t>(length >> 8);
        destination[2] = static_cast<uint8_t>(length);
    }
    return n;
}

// Lays the value out big-endian behind a spare zero byte, then picks the first byte worth sending.
// INTEGER 128 gives content 00 80, because 80 alone would read as negative, and 0xFFFFFFFF gives
// just FF. An unsigned 0x80000000 needs the spare byte: 00 80 00 00 00.
size_t ber_encode_integer(uint8_t* destination, uint8_t tag, uint32_t value) {
    uint8_t bytes[5] = {0, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    size_t start = 1;
    if (tag == SNMP_T_INTEGER) {
        // Drop a leading 0x00 or 0xFF while the next byte carries the same sign.
        while (start < 4 && ((bytes[start] == 0x00 && !(bytes[start + 1] & 0x80)) ||
                             (bytes[start] == 0xFF && (bytes[start + 1] & 0x80))))
            ++start;
    } else {
        // Stopping at the last byte leaves one content byte for the value 0.
        while (start < 4 && bytes[start] == 0)
            ++start;
        // The byte stepped back to is zero, either one just skipped or the spare at index 0.
        if (bytes[start] & 0x80) --start; // keeps the number non-negative
    }
    // Between 1 and 5, so a single length byte is enough.
    size_t length = 5 - start;
    destination[0] = tag;
    destination[1] = static_cast<uint8_t>(length);
    memcpy(destination + 2, bytes + start, length);
    return 2 + length;
}

// Takes six bytes whatever the value, so a field written this way can be overwritten later without
// moving what follows it.
size_t ber_encode_integer4(uint8_t* destination, uint8_t tag, uint32_t value) {
    destination[0] = tag;
    destination[1] = 4;
    for (int k = 0; k < 4; ++k)
        destination[2 + k] = static_cast<uint8_t>(value >> (24 - 8 * k));
    return 6;
}

size_t ber_encode_null(uint8_t* destination) {
    destination[0] = SNMP_T_NULL;
    destination[1] = 0;
    return 2;
}

// Splits the value into groups of 7 bits, highest first, with the top bit set on all but the last:
// 300 becomes 82 2C. The limit of 5 groups covers 32 bits and keeps the shift below the width of
// the type.
size_t ber_subid_groups(uint32_t value, uint8_t* destination) {
    size_t groups = 1;
    while (groups < 5 && (value >> (7 * groups)) != 0)
        ++groups;
    for (size_t k = 0; k < groups; ++k) {
        uint8_t group = static_cast<uint8_t>((value >> (7 * (groups - 1 - k))) & 0x7F);
        destination[k] = k + 1 < groups ? (group | 0x80) : group;
    }
    return groups;
}

// Accepts only values that fit four groups; from 2^28 up it returns 0 and leaves destination
// untouched.
size_t ber_encode_subid(uint32_t value, uint8_t* destination) {
    if (value >= (1u << 28)) return 0;
    return ber_subid_groups(value, destination);
}

// The content is copied as it stands, so it must already be in encoded form. A length out of range
// returns 0 and writes nothing.
size_t ber_encode_oid(uint8_t* destination, const SnmpOid* oid) {
    if (oid->length < 2 || oid->length > SNMP_OID_MAX) return 0;
    destination[0] = SNMP_T_OID;
    destination[1] = oid->length;
    memcpy(destination + 2, oid->content, oid->length);
    return 2 + oid->length;
}

// Both text and raw octets go out under the OCTETS tag. A value that cannot be encoded becomes
// NULL, so the result is never 0 and a complete element is written in each case.
size_t ber_encode_value(uint8_t* destination, const SnmpValue* value) {
    long length = value_content_length(value);
    switch (value->type) {
    case SNMP_T_INTEGER:
    case SNMP_T_COUNTER:
    case SNMP_T_GAUGE:
    case SNMP_T_TIMETICKS:
    case SNMP_T_UNSIGNED:
        return ber_encode_integer(destination, value->type, value->integer);
    case SNMP_T_OCTETS:
    case SNMP_T_TEXT:
    case SNMP_T_RAW_OCTETS:
        if (length < 0) break;
        return encode_bytes(destination, SNMP_T_OCTETS, value->bytes, static_cast<size_t>(length));
    case SNMP_T_OID:
        if (length <= 0) break; // an empty OID is no OID: NULL instead
        return encode_bytes(destination, value->type, value->bytes, static_cast<size_t>(length));
    case SNMP_T_IPADDR:
        if (length < 0) break;
        return encode_bytes(destination, value->type, value->bytes, static_cast<size_t>(length));
    default:
        break;
    }
    return ber_encode_null(destination);
}
