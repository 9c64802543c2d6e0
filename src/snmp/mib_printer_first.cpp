// Subtrees the printer answers first: a request goes to the printer of the request's port as it
// stands; when the printer has no such object, the subtree's own table answers.
#include <cstring>

#include "printing/ports/ports.h"
#include "snmp/mib_tables.h"

namespace {

bool inside(const MibEntry* e, const SnmpOid& oid) {
    return oid.length >= e->oid_length && memcmp(oid.content, e->oid, e->oid_length) == 0;
}

int first_get(SnmpOid* oid, MibEntry* e, SnmpValue* value, int port) {
    int status = port_mib_get(oid, value, port < 0 ? 0 : port);
    if (status != SNMP_NO_SUCH_NAME) return status;
    return g_mib_generic_ops.get(oid, e, value, port);
}

int first_set(SnmpOid* oid, MibEntry* e, SnmpValue* value, int port) {
    SnmpValue sent = *value;
    int status = port_mib_set(oid, value, port < 0 ? 0 : port);
    if (status != SNMP_NO_SUCH_NAME) return status;
    *value = sent;
    return g_mib_generic_ops.set(oid, e, value, port);
}

// The printer's next object counts only while it stays in the subtree.
int first_getnext(SnmpOid* oid, MibEntry* e, SnmpValue* value, int port) {
    SnmpOid asked = *oid;
    SnmpValue found;
    if (port_mib_get_next(oid, &found, port < 0 ? 0 : port) == SNMP_NO_ERROR && inside(e, *oid)) {
        *value = found;
        return SNMP_NO_ERROR;
    }
    *oid = asked;
    return g_mib_generic_ops.getnext(oid, e, value, port);
}

} // namespace

const MibOps g_mib_printer_first_ops = {first_get, first_set, first_getnext};
