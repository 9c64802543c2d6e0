// The handler table and the handlers the agent serves itself (uptime, the action variable,
// authentication traps, secrets and switches).
#include "snmp/mib_handlers.h"

#include <cstdio>
#include <cstring>

#include "kernel/kernel.h"
#include "params/params.h"

int g_snmp_after_action = 4;

namespace {

MibHandler g_handlers[MIB_H_COUNT];
int32_t g_action_result = 0;

int put_integer(SnmpValue* value, uint32_t v) {
    value->integer = v;
    value->length = 4;
    return SNMP_NO_ERROR;
}

int tbd(MibVar*, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    value->type = SNMP_T_OCTETS;
    memcpy(value->bytes, "__TBD__", 7);
    value->length = 7;
    return SNMP_NO_ERROR;
}

int uptime(MibVar*, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    value->type = SNMP_T_TIMETICKS;
    return put_integer(value, static_cast<uint32_t>(clock_uptime()));
}

// 9 reset to defaults, 10 restart; the agent hands the code to the shutdown after its answer.
int action(MibVar*, SnmpValue* value, int set) {
    if (!set) return put_integer(value, static_cast<uint32_t>(g_action_result));
    switch (static_cast<int32_t>(value->integer)) {
    case 9:
        g_snmp_after_action = 3;
        g_action_result = -2;
        break;
    case 10:
        g_snmp_after_action = 2;
        g_action_result = -2;
        break;
    default:
        g_action_result = -1;
        break;
    }
    return SNMP_NO_ERROR;
}

int authen_traps(MibVar*, SnmpValue* value, int set) {
    if (!set) return put_integer(value, g_params.nf_trap_aut1 ? 1 : 2);
    if (value->integer != 1 && value->integer != 2) return SNMP_BAD_VALUE;
    params_set("nf_trap_aut1", value->integer == 1 ? "on" : "off");
    return SNMP_NO_ERROR;
}

// Secrets are stored but never shown.
int secret(MibVar* var, SnmpValue* value, int set) {
    if (!set) {
        value->type = SNMP_T_OCTETS;
        memcpy(value->bytes, "*****", 5);
        value->length = 5;
        return SNMP_NO_ERROR;
    }
    char text[SNMP_VALUE_MAX + 1];
    if (value->length < 0 || value->length >= static_cast<int>(SNMP_VALUE_MAX)) return SNMP_GEN_ERR;
    memcpy(text, value->bytes, static_cast<size_t>(value->length));
    text[value->length] = '\0';
    if (var->name) params_set(var->name, text);
    return SNMP_NO_ERROR;
}

// Switches read 1 (on) or 0 (off); a set takes those numbers or the words.
int on_off(MibVar* var, SnmpValue* value, int set) {
    if (!set) return put_integer(value, *static_cast<uint8_t*>(var->value) ? 1 : 0);
    const char* word = nullptr;
    if (value->type == SNMP_T_OCTETS || value->type == SNMP_T_RAW_OCTETS) {
        char text[8] = {};
        memcpy(text, value->bytes, value->length > 0 && value->length < 8 ? value->length : 0);
        word = strcmp(text, "on") == 0 || strcmp(text, "1") == 0 ? "on" : "off";
    } else if (value->integer <= 1) {
        word = value->integer ? "on" : "off";
    } else {
        return SNMP_BAD_VALUE;
    }
    params_set(var->name, word);
    return SNMP_NO_ERROR;
}

} // namespace

void mib_handler_register(uint8_t index, MibHandler handler) {
    if (index < MIB_H_COUNT) g_handlers[index] = handler;
}

MibHandler mib_handler(uint8_t index) {
    return index < MIB_H_COUNT ? g_handlers[index] : nullptr;
}

void mib_handlers_install_builtin() {
    mib_handler_register(MIB_H_TBD, tbd);
    mib_handler_register(MIB_H_TIME, uptime);
    mib_handler_register(MIB_H_ACTION, action);
    mib_handler_register(MIB_H_AUTHEN_TRAPS, authen_traps);
    mib_handler_register(MIB_H_SECRET, secret);
    mib_handler_register(MIB_H_SWITCH, on_off);
}
