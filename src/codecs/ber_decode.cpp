// BER decoding of SNMP values: lengths, integers, strings, OIDs and values by tag.
// Every operation reads only the `available` bytes it was given.
#include <cstring>

#include "codecs/ber.h"

namespace {

// Tag and length of the TLV at tlv; false unless the whole content lies within available.
bool read_header(const uint8_t* tlv, size_t available, size_t* header, uint32_t* length) {
    if (!tlv || available < 2) return false;
    size_t n = ber_decode_length(tlv + 1, available - 1, length);
    if (n == 0) return false;
    *header = 1 + n;
    return *length <= available - *header;
}

} // namespace

size_t ber_decode_length(const uint8_t* bytes, size_t available, uint32_t* length) {
    if (!bytes || available < 1) return 0;
    uint8_t first = bytes[0];
    if (first < 0x80) {
        *length = first;
        return 1;
    }
    size_t extra = first & 0x7F;
    // 0x80 is the indefinite form; more than four length bytes do not fit 32 bits.
    if (extra == 0 || extra > 4 || extra > available - 1) return 0;
    uint32_t value = 0;
    for (size_t k = 1; k <= extra; ++k)
        value = (value << 8) | bytes[k];
    *length = value;
    return 1 + extra;
}

size_t ber_decode_integer(const uint8_t* tlv, size_t available, uint32_t* value,
                          uint32_t* content_length) {
    size_t header = 0;
    uint32_t length = 0;
    if (!read_header(tlv, available, &header, &length)) return 0;
    const uint8_t* content = tlv + header;
    uint32_t result = 0;
    // Only INTEGER is signed: a short content takes the sign of its first byte.
    if (tlv[0] == SNMP_T_INTEGER && length > 0 && length < 4 && (content[0] & 0x80))
        result = 0xFFFFFFFFu;
    for (uint32_t k = 0; k < length; ++k)
        result = (result << 8) | content[k]; // last 4 bytes stay
    *value = result;
    if (content_length) *content_length = length;
    return header + length;
}

size_t ber_decode_string(const uint8_t* tlv, size_t available, uint8_t* destination, size_t* size) {
    size_t header = 0;
    uint32_t length = 0;
    if (!read_header(tlv, available, &header, &length)) return 0;
    if (destination) {
        if (!size) return 0;
        bool text = tlv[0] == SNMP_T_OCTETS;
        // Written as a comparison that cannot overflow: length + 1 <= size for text.
        if (length > *size || (text && length == *size)) return 0;
        memcpy(destination, tlv + header, length);
        if (text) destination[length] = 0;
    }
    if (size) *size = length;
    return header + length;
}

size_t ber_decode_oid(const uint8_t* tlv, size_t available, SnmpValue* out) {
    size_t header = 0;
    uint32_t length = 0;
    if (!read_header(tlv, available, &header, &length)) return 0;
    if (tlv[0] != SNMP_T_OID || length == 0 || length > SNMP_VALUE_MAX) return 0;
    out->type = SNMP_T_OID;
    out->length = static_cast<int16_t>(length);
    memcpy(out->bytes, tlv + header, length);
    return header + length;
}

bool ber_next_subid(const uint8_t** cursor, const uint8_t* end, uint32_t* value) {
    const uint8_t* p = *cursor;
    uint32_t result = 0;
    for (;;) {
        if (p >= end) return false;
        if (result > (0xFFFFFFFFu >> 7)) return false; // another group would lose top bits
        uint8_t group = *p++;
        result = (result << 7) | (group & 0x7F);
        if (!(group & 0x80)) break;
    }
    *cursor = p;
    *value = result;
    return true;
}

size_t ber_decode_value(const uint8_t* tlv, size_t available, SnmpValue* out) {
    if (!tlv || available < 1) return 0;
    uint8_t tag = tlv[0];
    switch (tag) {
    case SNMP_T_INTEGER:
    case SNMP_T_COUNTER:
    case SNMP_T_GAUGE:
    case SNMP_T_TIMETICKS:
    case SNMP_T_UNSIGNED: {
        uint32_t number = 0;
        size_t used = ber_decode_integer(tlv, available, &number, nullptr);
        if (used == 0) return 0;
        out->type = tag;
        out->length = 4;
        out->integer = number;
        return used;
    }
    case SNMP_T_OCTETS:
    case SNMP_T_RAW_OCTETS:
    case SNMP_T_IPADDR: {
        size_t size = SNMP_VALUE_MAX;
        size_t used = ber_decode_string(tlv, available, out->bytes, &size);
        if (used == 0) return 0;
        out->type = tag;
        out->length = static_cast<int16_t>(size);
        return used;
    }
    case SNMP_T_OID:
        return ber_decode_oid(tlv, available, out);
    case SNMP_T_NULL: {
        size_t header = 0;
        uint32_t length = 0;
        if (!read_header(tlv, available, &header, &length)) return 0;
        out->type = SNMP_T_NULL;
        out->length = 0;
        return header + length;
    }
    default:
        return 0;
    }
}
