// The ASN.1 type of a variable on the wire, and whether a set value has it.
#include "snmp/mib.h"

uint8_t mibvar_wire_type(const MibVar* var) {
    // Texts and raw octets are answered as OCTET STRING.
    if (var->type == SNMP_T_TEXT || var->type == SNMP_T_RAW_OCTETS) return SNMP_T_OCTETS;
    return var->type;
}

bool mibvar_takes_value(const MibVar* var, const SnmpValue* value) {
    return value->type == mibvar_wire_type(var);
}
