// The compact name/value form of the printers' IEEE 1284.4 MIB channels, to and from the
// BER form that the agent stores.
#include <cstring>

#include "codecs/ber.h"

namespace {

constexpr size_t NAME_LENGTH_MAX = 0x3FF; // both headers carry a 10-bit length
constexpr uint8_t BER_ARCS_1_3 = 43;

// Appends bytes while they fit; remembers when one did not.
struct Writer {
    uint8_t* out;
    size_t capacity;
    size_t used = 0;
    bool ok = true;

    void put(uint8_t byte) {
        if (used < capacity)
            out[used++] = byte;
        else
            ok = false;
    }
    void put(const uint8_t* bytes, size_t length) {
        for (size_t k = 0; k < length; ++k)
            put(bytes[k]);
    }
};

// One sub-identifier: a byte below 128, else 0x82 and 2 bytes, else 0x84 and 4 bytes.
void put_compact_subid(Writer* w, uint32_t value) {
    if (value < 0x80) {
        w->put(static_cast<uint8_t>(value));
    } else if (value < 0x10000) {
        w->put(0x82);
        w->put(static_cast<uint8_t>(value >> 8));
        w->put(static_cast<uint8_t>(value));
    } else {
        w->put(0x84);
        for (int shift = 24; shift >= 0; shift -= 8)
            w->put(static_cast<uint8_t>(value >> shift));
    }
}

// A byte below 128 stands for itself; 0x80 + n (n 1 to 4) is followed by n big-endian bytes.
bool read_compact_subid(const uint8_t** cursor, const uint8_t* end, uint32_t* value) {
    const uint8_t* p = *cursor;
    if (p >= end) return false;
    uint8_t lead = *p++;
    uint32_t result = lead;
    if (lead >= 0x80) {
        size_t count = lead - 0x80u;
        if (count < 1 || count > 4 || count > static_cast<size_t>(end - p)) return false;
        result = 0;
        for (size_t k = 0; k < count; ++k)
            result = (result << 8) | *p++;
    }
    *cursor = p;
    *value = result;
    return true;
}

// Appends the BER form of value at *used within capacity; false when it does not fit.
bool append_ber_subid(uint8_t* out, size_t capacity, size_t* used, uint32_t value) {
    uint8_t group[5];
    size_t n = ber_subid_groups(value, group);
    if (n > capacity - *used) return false;
    memcpy(out + *used, group, n);
    *used += n;
    return true;
}

// Compact sub-identifiers from cursor to end re-encoded in BER after *used bytes of out.
bool compact_to_ber(const uint8_t* cursor, const uint8_t* end, uint8_t* out, size_t capacity,
                    size_t* used) {
    while (cursor < end) {
        uint32_t value = 0;
        if (!read_compact_subid(&cursor, end, &value)) return false;
        if (!append_ber_subid(out, capacity, used, value)) return false;
    }
    return true;
}

// The stored BER name as compact sub-identifiers. The first one is the stored form's first
// byte as it is (43 for 1.3): names may be relative (2.x, 3.x) on the printer channel.
bool put_compact_name(Writer* w, const SnmpOid* oid) {
    if (oid->length > SNMP_OID_MAX) return false;
    const uint8_t* p = oid->content;
    const uint8_t* end = p + oid->length;
    while (p < end) {
        uint32_t value = 0;
        if (!ber_next_subid(&p, end, &value)) return false;
        put_compact_subid(w, value);
    }
    return w->ok;
}

void put_value_header(Writer* w, int code, size_t length) {
    w->put(static_cast<uint8_t>((code & 0xFC) | ((length >> 8) & 0x03)));
    w->put(static_cast<uint8_t>(length));
}

// Integer contents are minimal big-endian: no leading zero bytes, so 0 has an empty content.
void put_unsigned(Writer* w, int code, uint32_t value) {
    uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    size_t start = 0;
    while (start < 4 && bytes[start] == 0)
        ++start;
    put_value_header(w, code, 4 - start);
    w->put(bytes + start, 4 - start);
}

// Signed contents are minimal two's complement (0 empty), read back by their first byte's sign.
void put_signed(Writer* w, int code, uint32_t value) {
    if (value == 0) {
        put_value_header(w, code, 0);
        return;
    }
    uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    size_t start = 0;
    while (start < 3 && ((bytes[start] == 0x00 && !(bytes[start + 1] & 0x80)) ||
                         (bytes[start] == 0xFF && (bytes[start + 1] & 0x80))))
        ++start;
    put_value_header(w, code, 4 - start);
    w->put(bytes + start, 4 - start);
}

// Bytes of a value as stored: a text up to its NUL, else its length; -1 when out of range.
long stored_length(const SnmpValue* value) {
    if (value->type == SNMP_T_TEXT)
        return static_cast<long>(
            strnlen(reinterpret_cast<const char*>(value->bytes), SNMP_VALUE_MAX));
    if (value->length < 0 || static_cast<size_t>(value->length) > SNMP_VALUE_MAX) return -1;
    return value->length;
}

bool put_value(Writer* w, const SnmpValue* value, int code) {
    switch (code) {
    case 16:
    case 20: {
        long length = stored_length(value);
        if (length < 0) return false;
        put_value_header(w, code, static_cast<size_t>(length));
        w->put(value->bytes, static_cast<size_t>(length));
        return true;
    }
    case 4:
    case 32:
        put_unsigned(w, code, value->integer);
        return true;
    case 8:
        put_signed(w, code, value->integer);
        return true;
    default:
        return true; // other codes carry no value
    }
}

void set_null(SnmpValue* out) {
    out->type = SNMP_T_NULL;
    out->length = 0;
}

void set_integer(SnmpValue* out, uint32_t value) {
    out->type = SNMP_T_INTEGER;
    out->length = 4;
    out->integer = value;
}

// Code 0: two arc bytes (taken as 1.3) and compact sub-identifiers, into a BER OID value.
bool decode_oid_value(const uint8_t* content, size_t length, SnmpValue* out) {
    if (length < 2) {
        set_null(out);
        return true;
    }
    uint8_t ber[SNMP_VALUE_MAX];
    size_t used = 0;
    ber[used++] = BER_ARCS_1_3;
    if (!compact_to_ber(content + 2, content + length, ber, sizeof ber, &used)) return false;
    out->type = SNMP_T_OID;
    out->length = static_cast<int16_t>(used);
    memcpy(out->bytes, ber, used);
    return true;
}

} // namespace

size_t prtchan_encode_varbind(uint8_t* out, size_t capacity, const SnmpOid* oid,
                              const SnmpValue* value, int code) {
    if (!out || !oid || capacity < 2) return 0;
    Writer w{out, capacity};
    w.used = 2; // the name's length goes in front once it is known
    if (!put_compact_name(&w, oid)) return 0;
    size_t name_length = w.used - 2;
    if (name_length > NAME_LENGTH_MAX) return 0;
    out[0] = static_cast<uint8_t>(name_length >> 8);
    out[1] = static_cast<uint8_t>(name_length);
    if (value && !put_value(&w, value, code)) return 0;
    return w.ok ? w.used : 0;
}

size_t prtchan_decode_value(const uint8_t* in, size_t available, SnmpValue* out) {
    if (!in || !out || available < 2) return 0;
    int code = in[0] & 0xFC;
    size_t length = (static_cast<size_t>(in[0] & 0x03) << 8) | in[1];
    if (length > available - 2) return 0;
    const uint8_t* content = in + 2;
    switch (code) {
    case 0:
        if (!decode_oid_value(content, length, out)) {
            set_null(out);
            return 0;
        }
        break;
    case 4: {
        uint32_t number = 0;
        for (size_t k = 0; k < length; ++k)
            number = (number << 8) | content[k];
        set_integer(out, number);
        break;
    }
    case 8: {
        uint32_t number = length > 0 && (content[0] & 0x80) ? 0xFFFFFFFFu : 0;
        for (size_t k = 0; k < length; ++k)
            number = (number << 8) | content[k];
        set_integer(out, number);
        break;
    }
    case 12:
    case 16:
    case 20:
    case 32:
        // Kept as text with a NUL behind it, as a BER OCTET STRING is.
        if (length + 1 > SNMP_VALUE_MAX) {
            set_null(out);
            return 0;
        }
        out->type = SNMP_T_OCTETS;
        out->length = static_cast<int16_t>(length);
        memcpy(out->bytes, content, length);
        out->bytes[length] = 0;
        break;
    case 24:
    case 28:
        set_null(out);
        break;
    default:
        break; // an unknown code leaves the value as it was
    }
    return 2 + length;
}

size_t prtchan_decode_oid(const uint8_t* in, size_t available, SnmpOid* out) {
    if (!in || !out || available < 2) return 0;
    size_t length = (static_cast<size_t>(in[0] & 0x03) << 8) | in[1];
    if (length > available - 2) return 0;
    const uint8_t* p = in + 2;
    const uint8_t* end = p + length;
    uint8_t ber[SNMP_OID_MAX];
    size_t used = 0;
    if (!compact_to_ber(p, end, ber, sizeof ber, &used)) return 0;
    out->tag = SNMP_T_OID;
    out->length = static_cast<uint8_t>(used);
    memcpy(out->content, ber, used);
    return 2 + length;
}
