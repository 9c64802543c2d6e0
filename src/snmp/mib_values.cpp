// Single-value reads of the registry for the web pages.
#include "snmp/mib_values.h"

#include <cstring>

#include "snmp/mib.h"

namespace {

// Null, empty and over-long OIDs are refused before the copy, so memcpy never gets more than
// SNMP_OID_MAX bytes.
bool get(int port, const uint8_t* content, size_t length, SnmpValue* value) {
    if (!content || length == 0 || length > SNMP_OID_MAX) return false;
    SnmpOid oid;
    oid.length = static_cast<uint8_t>(length);
    memcpy(oid.content, content, length);
    return mib_get(&oid, value, port) == SNMP_NO_ERROR;
}

} // namespace

int mib_get_value(int port, const uint8_t* oid, size_t length, int* result) {
    static SnmpValue value;
    if (!get(port, oid, length, &value)) return 0;
    switch (value.type) {
    case SNMP_T_INTEGER:
    case SNMP_T_COUNTER:
    case SNMP_T_GAUGE:
    case SNMP_T_TIMETICKS:
    case SNMP_T_UNSIGNED:
        *result = static_cast<int>(value.integer);
        return 1;
    // Octets, addresses and NULL have no integer to give, so *result stays as it was.
    default:
        return 0;
    }
}

int mib_get_octets(int port, const uint8_t* oid, size_t length, MibOctets* result) {
    static SnmpValue value;
    if (!result || !get(port, oid, length, &value)) return 0;
    // A negative length must be refused before the cast below, which would turn it into a huge
    // size_t.
    if (value.type == SNMP_T_INTEGER || value.type == SNMP_T_NULL || value.length < 0) return 0;
    size_t n = static_cast<size_t>(value.length);
    // A longer value is cut without an error: 20 bytes into a buffer of 8 copy 8 and report 8. No
    // NUL is added.
    if (n > result->length) n = result->length;
    if (n) memcpy(result->buffer, value.bytes, n);
    result->length = n;
    return 1;
}
