// Printer-relative operations: the request is turned into an OID relative to the subtree and
// asked of the printer of the request's port; a get-next answer is mapped back. Host Resources
// requests go as 3.<below 1.3.6.1.2.1.25>, Printer MIB requests as 2.<below 1.3.6.1.2.1.43>,
// the HP printer subtree's as the sub-identifiers below it.
#include <cstring>

#include "printing/ports/ports.h"
#include "snmp/mib.h"
#include "snmp/mib_tables.h"

namespace {

constexpr uint8_t LEAD_HOST = 3;
constexpr uint8_t LEAD_PRINTER = 2;

// The sub-identifier that stands for the subtree in a relative OID; 0 for none.
uint8_t lead_of(const MibEntry* entry) {
    if (entry == mib_entry(MIB_HOST_RESOURCES)) return LEAD_HOST;
    if (entry == mib_entry(MIB_PRINTER)) return LEAD_PRINTER;
    return 0;
}

// The request below the entry as a relative OID, a last sub-identifier 0 dropped. A request
// not longer than the subtree OID stands for the subtree itself.
bool to_relative(const SnmpOid* oid, const MibEntry* entry, SnmpOid* out) {
    size_t below = oid->length > entry->oid_length ? oid->length - entry->oid_length : 0;
    const uint8_t* rest = oid->content + entry->oid_length;
    uint8_t lead = lead_of(entry);
    out->length = 0;
    if (lead) out->content[out->length++] = lead;
    if (below > SNMP_OID_MAX - out->length) return false;
    memcpy(out->content + out->length, rest, below);
    out->length = static_cast<uint8_t>(out->length + below);
    // A final single byte 0 is a whole sub-identifier unless the byte before continues.
    size_t n = out->length;
    if (n > (lead ? 1u : 0u) && out->content[n - 1] == 0 &&
        (n == 1 || !(out->content[n - 2] & 0x80)))
        out->length = static_cast<uint8_t>(n - 1);
    return true;
}

// The printer's relative answer back under its subtree: lead 3 Host Resources, 2 the Printer
// MIB, anything else below the HP printer subtree.
bool from_relative(const SnmpOid* relative, SnmpOid* out) {
    const MibEntry* base = mib_entry(12);
    const uint8_t* rest = relative->content;
    size_t n = relative->length;
    if (n && (rest[0] == LEAD_HOST || rest[0] == LEAD_PRINTER)) {
        base = mib_entry(rest[0] == LEAD_HOST ? MIB_HOST_RESOURCES : MIB_PRINTER);
        ++rest;
        --n;
    }
    if (base->oid_length + n > SNMP_OID_MAX) return false;
    memcpy(out->content, base->oid, base->oid_length);
    memcpy(out->content + base->oid_length, rest, n);
    out->length = static_cast<uint8_t>(base->oid_length + n);
    return true;
}

int relative_get(SnmpOid* oid, MibEntry* entry, SnmpValue* value, int port) {
    SnmpOid relative;
    if (!to_relative(oid, entry, &relative)) return SNMP_NO_SUCH_NAME;
    return port_mib_get(&relative, value, port);
}

int relative_set(SnmpOid* oid, MibEntry* entry, SnmpValue* value, int port) {
    SnmpOid relative;
    if (!to_relative(oid, entry, &relative)) return SNMP_NO_SUCH_NAME;
    return port_mib_set(&relative, value, port);
}

// A printer that fails or answers an OID that does not lie after the request gives
// noSuchName, so a walk goes on with the next subtree instead of stopping or looping.
int relative_getnext(SnmpOid* oid, MibEntry* entry, SnmpValue* value, int port) {
    if (mib_oid_compare(oid->content, oid->length, entry->oid, entry->oid_length) < 0) {
        memcpy(oid->content, entry->oid, entry->oid_length);
        oid->length = entry->oid_length;
    }
    SnmpOid relative;
    if (!to_relative(oid, entry, &relative)) return SNMP_NO_SUCH_NAME;
    if (port_mib_get_next(&relative, value, port) != SNMP_NO_ERROR) return SNMP_NO_SUCH_NAME;
    SnmpOid answer;
    if (!from_relative(&relative, &answer)) return SNMP_NO_SUCH_NAME;
    if (mib_oid_compare(answer.content, answer.length, oid->content, oid->length) <= 0)
        return SNMP_NO_SUCH_NAME;
    *oid = answer;
    return SNMP_NO_ERROR;
}

} // namespace

const MibOps g_mib_printer_relative_ops = {relative_get, relative_set, relative_getnext};
