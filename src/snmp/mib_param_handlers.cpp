// Handlers of parameters whose MIB form differs from the stored one: the printer language
// (number on the wire, name in the store) and a logical printer's port (1-based on the wire).
#include <cstdio>

#include "params/params.h"
#include "snmp/mib_answer.h"
#include "snmp/mib_handlers.h"

namespace {

int put_integer(SnmpValue* value, uint32_t v) {
    value->type = SNMP_T_INTEGER;
    value->integer = v;
    value->length = 4;
    return SNMP_NO_ERROR;
}

// The language's parameter text; null for numbers that name none in this edition.
const char* language_name(int32_t v) {
    bool halvern = g_edition.byte[EDITION_HALVERN] != 0;
    switch (v) {
    case 0:
        return "ASCII";
    case 1:
        return "PostScript";
    case 2:
        return "Velmora";
    case 5:
        return "Auto";
    case 6:
        return halvern ? "DATAMAX" : nullptr;
    case 7:
        return halvern ? "Halvern-Z" : nullptr;
    case 9:
        return halvern ? "EPL2" : nullptr;
    default:
        return nullptr;
    }
}

// Unknown numbers change nothing and are not an error.
int printer_language(MibVar* var, SnmpValue* value, int set) {
    if (!set) return put_integer(value, *static_cast<const uint8_t*>(var->value));
    const char* name = language_name(static_cast<int32_t>(value->integer));
    if (name && var->name) params_set(var->name, name);
    return SNMP_NO_ERROR;
}

// Printer port of a logical printer: stored 0-based, shown 1-based.
int printer_port(MibVar* var, SnmpValue* value, int set) {
    if (!set) return put_integer(value, *static_cast<const uint8_t*>(var->value) + 1u);
    int32_t v = static_cast<int32_t>(value->integer);
    if (v < 1 || v > static_cast<int32_t>(g_product.printer_ports) || !var->name)
        return SNMP_BAD_VALUE;
    char text[12];
    snprintf(text, sizeof text, "%d", static_cast<int>(v));
    return mib_store(var->name, text);
}

} // namespace

void mib_param_handlers_install() {
    mib_handler_register(MIB_H_LANGUAGE, printer_language);
    mib_handler_register(MIB_H_PRINTER_PORT, printer_port);
}
