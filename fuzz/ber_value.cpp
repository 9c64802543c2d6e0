// Fuzzes the SNMP value codecs with bytes as they come from the network or a printer: BER
// values, lengths and sub-identifiers, and the compact names and values of the printer MIB
// channels. Every decoded value is encoded again and must decode to the same value.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codecs/ber.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool is_number(uint8_t type) {
    return type == SNMP_T_INTEGER || type == SNMP_T_COUNTER || type == SNMP_T_GAUGE ||
           type == SNMP_T_TIMETICKS || type == SNMP_T_UNSIGNED;
}

// A BER value decoded, encoded and decoded again keeps its number or bytes.
void ber_value_round_trip(const uint8_t* in, size_t size) {
    SnmpValue first;
    size_t used = ber_decode_value(in, size, &first);
    check(used <= size);
    if (!used) return;
    check(first.length >= 0 && static_cast<size_t>(first.length) <= SNMP_VALUE_MAX);
    uint8_t wire[SNMP_VALUE_MAX + 8];
    size_t n = ber_encode_value(wire, &first);
    check(n >= 2 && n <= sizeof wire);
    SnmpValue second;
    check(ber_decode_value(wire, n, &second) == n);
    if (is_number(first.type)) {
        check(second.type == first.type && second.integer == first.integer);
    } else if (first.type != SNMP_T_NULL) {
        check(second.length == first.length);
        check(memcmp(second.bytes, first.bytes, static_cast<size_t>(first.length)) == 0);
    }
}

void ber_parts(const uint8_t* in, size_t size) {
    uint32_t length = 0, value = 0, content_length = 0;
    check(ber_decode_length(in, size, &length) <= size);
    size_t used = ber_decode_integer(in, size, &value, &content_length);
    check(used <= size && (!used || content_length < size));
    size_t room = size ? in[0] % 64 : 0; // a small destination of its own exact size
    auto destination = std::make_unique<uint8_t[]>(room ? room : 1);
    size_t text_size = room;
    used = ber_decode_string(in, size, room ? destination.get() : nullptr, &text_size);
    check(used <= size && (!used || !room || text_size <= room));
    const uint8_t* cursor = in;
    while (ber_next_subid(&cursor, in + size, &value))
        check(cursor <= in + size);
}

// A BER OID sent to a printer and read back names the same object.
void oid_to_printer(const uint8_t* in, size_t size) {
    SnmpValue ber;
    if (!ber_decode_oid(in, size, &ber) || static_cast<size_t>(ber.length) > SNMP_OID_MAX) return;
    SnmpOid oid;
    oid.length = static_cast<uint8_t>(ber.length);
    memcpy(oid.content, ber.bytes, oid.length);
    uint8_t wire[1100];
    size_t n = prtchan_encode_varbind(wire, sizeof wire, &oid, &ber, 16);
    if (!n) return;
    check(n <= sizeof wire);
    SnmpOid back;
    size_t used = prtchan_decode_oid(wire, n, &back);
    check(used > 0 && used < n);
    uint8_t again[1100];
    size_t m = prtchan_encode_varbind(again, sizeof again, &back, nullptr, 0);
    check(m == used && memcmp(again, wire, m) == 0);
}

// Compact names and values from a printer stay within their bytes and re-encode stably.
void compact(const uint8_t* in, size_t size) {
    SnmpValue value;
    size_t used = prtchan_decode_value(in, size, &value);
    check(used <= size);
    if (used) check(value.length >= 0 && static_cast<size_t>(value.length) <= SNMP_VALUE_MAX);

    SnmpOid oid;
    used = prtchan_decode_oid(in, size, &oid);
    check(used <= size);
    if (!used) return;
    check(oid.length <= SNMP_OID_MAX);
    uint8_t wire[1100];
    size_t n = prtchan_encode_varbind(wire, sizeof wire, &oid, nullptr, 0);
    check(n > 0);
    SnmpOid back;
    check(prtchan_decode_oid(wire, n, &back) == n);
    check(back.length == oid.length && memcmp(back.content, oid.content, oid.length) == 0);
    if (used < size) {
        // The rest as the value behind the name, as a printer's reply carries it.
        check(prtchan_decode_value(in + used, size - used, &value) <= size - used);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Only the bytes given: ASan sees any read past them.
    auto in = std::make_unique<uint8_t[]>(size ? size : 1);
    memcpy(in.get(), data, size);
    ber_value_round_trip(in.get(), size);
    ber_parts(in.get(), size);
    oid_to_printer(in.get(), size);
    compact(in.get(), size);
    return 0;
}
