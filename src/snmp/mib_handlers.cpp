// The handler table and the handlers the agent serves itself (uptime, the action variable,
// authentication traps, secrets and switches).
#include "snmp/mib_handlers.h"

#include <cstdio>
#include <cstring>

#include "kernel/kernel.h"
#include "params/params.h"
#include "snmp/mib_answer.h"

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

// By the row's column (the sub-identifier before the instance): 5 and 6 seconds since the
// tick time stored at the value (0 while nothing was stamped), every other the tick clock.
int uptime(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    uint8_t column = var->sub_length >= 2 ? var->sub[var->sub_length - 2] : 0;
    if ((column == 5 || column == 6) && var->value) {
        Ticks since = *static_cast<const Ticks*>(var->value);
        Ticks seconds = since > 0 ? (clock_ticks() - since) / TICKS_PER_SECOND : 0;
        value->type = var->type;
        return put_integer(value, static_cast<uint32_t>(seconds < 0 ? 0 : seconds));
    }
    value->type = SNMP_T_TIMETICKS;
    return put_integer(value, static_cast<uint32_t>(clock_uptime()));
}

constexpr int32_t ACTION_RESET = 9;
constexpr int32_t ACTION_RESTART = 10;
constexpr int32_t ACTION_STATUS_PAGE = 11; // 11 + port index
constexpr int32_t ACTION_MAIL_POLL = 64;

// The status page on a printer port of the product: 0 started, -1 refused.
int32_t start_status_page(int32_t port) {
    if (port < 0 || port >= static_cast<int32_t>(g_product.printer_ports)) return -1;
    return snmp_start_status_page(port, "SPg3") ? 0 : -1;
}

// 9 reset to defaults, 10 restart (the agent hands the code to the shutdown after its
// answer), 11 + port the status page on that port, 64 an immediate POP3 poll. The value
// read back is the last result: 0 done, -1 refused, -2 scheduled.
int action(MibVar*, SnmpValue* value, int set) {
    if (!set) return put_integer(value, static_cast<uint32_t>(g_action_result));
    int32_t v = static_cast<int32_t>(value->integer);
    if (v == ACTION_RESET || v == ACTION_RESTART) {
        g_snmp_after_action = v == ACTION_RESET ? 3 : 2;
        g_action_result = -2;
    } else if (v >= ACTION_STATUS_PAGE && v < ACTION_STATUS_PAGE + 8) {
        g_action_result = start_status_page(v - ACTION_STATUS_PAGE);
    } else if (v == ACTION_MAIL_POLL) {
        g_action_result = snmp_mail_poll_now() ? 0 : -1;
    } else {
        g_action_result = -1;
    }
    return SNMP_NO_ERROR;
}

int authen_traps(MibVar*, SnmpValue* value, int set) {
    if (!set) return put_integer(value, g_params.nf_trap_aut1 ? 1 : 2);
    if (value->integer != 1 && value->integer != 2) return SNMP_BAD_VALUE;
    return mib_store("nf_trap_aut1", value->integer == 1 ? "on" : "off");
}

// Secrets are stored but never shown: a get tells only whether one is set ("*****").
int secret(MibVar* var, SnmpValue* value, int set) {
    if (!var->name) return SNMP_GEN_ERR;
    if (!set) {
        void* field = nullptr;
        const ParamEntry* row = params_lookup(var->name, &field);
        if (!row || row->type != PT_TEXT) return SNMP_GEN_ERR;
        const char* text = *static_cast<char* const*>(field);
        return mib_put_text(var, value, text && text[0] ? "*****" : "");
    }
    char text[SNMP_VALUE_MAX + 1];
    if (value->length < 0 || value->length >= static_cast<int>(SNMP_VALUE_MAX)) return SNMP_GEN_ERR;
    memcpy(text, value->bytes, static_cast<size_t>(value->length));
    text[value->length] = '\0';
    return mib_store(var->name, text);
}

// Switches read and take 1 (on) or 0 (off).
int on_off(MibVar* var, SnmpValue* value, int set) {
    if (!set) return put_integer(value, *static_cast<uint8_t*>(var->value) ? 1 : 0);
    if (value->integer > 1) return SNMP_BAD_VALUE;
    return mib_store(var->name, value->integer ? "on" : "off");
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
