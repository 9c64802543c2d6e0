// Handlers of the HP subtrees: the status group of the request's printer port, whether a
// device password is set (never the password), the link code and the fixed configuration code.
#include <cstring>

#include "net/interface/interface.h"
#include "params/params.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "snmp/mib_answer.h"
#include "snmp/mib_handlers.h"

namespace {

// The row's first sub-identifier below its subtree (the status group's column).
uint32_t column_of(const MibVar* var) {
    return var->sub_length ? var->sub[0] : 0;
}

// The port's status text as the port layer words it; empty when the port cannot tell.
int port_status_text(const MibVar* var, int port, SnmpValue* value) {
    char text[SNMP_VALUE_MAX + 1];
    size_t size = var->size && var->size < sizeof text ? var->size + 1u : sizeof text;
    if (mib_control_text(port, PCTL_STATUS_TEXT, text, size) != 0) text[0] = '\0';
    return mib_put_text(var, value, text);
}

// The name of the job that holds the port now.
const char* current_job_name(int port) {
    const PortClaim* claim = port_claim(port);
    if (!claim || claim->owner == CLAIM_FREE || claim->job_id < 0) return nullptr;
    const PrintJob* job = job_find(static_cast<uint32_t>(claim->job_id));
    return job && job->name[0] ? job->name : nullptr;
}

// Status group by column: 3 status display text, 4 current job name, 7 and 24 device ID.
int hp_status(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    int port = mib_current_port();
    if (!mib_port_exists(port)) return SNMP_NO_SUCH_NAME;
    switch (column_of(var)) {
    case 3:
        return port_status_text(var, port, value);
    case 4: {
        const char* name = current_job_name(port);
        return mib_put_text(var, value, name ? name : "no print job available");
    }
    case 7:
    case 24:
        return mib_put_text(var, value, port_device_id(port));
    default:
        return SNMP_NO_SUCH_NAME;
    }
}

// "SET" or "NOT_SET"; a set stores the new password. The password itself is never answered.
int hp_passwd(MibVar*, SnmpValue* value, int set) {
    if (!set) {
        bool has_passwd = g_params.passwd && g_params.passwd[0];
        value->type = SNMP_T_OCTETS;
        const char* word = has_passwd ? "SET" : "NOT_SET";
        size_t n = strlen(word);
        memcpy(value->bytes, word, n);
        value->length = static_cast<int16_t>(n);
        return SNMP_NO_ERROR;
    }
    char text[SNMP_VALUE_MAX + 1];
    if (value->length < 0 || value->length >= static_cast<int>(sizeof text)) return SNMP_GEN_ERR;
    memcpy(text, value->bytes, static_cast<size_t>(value->length));
    text[value->length] = '\0';
    return mib_store("passwd", text);
}

// Link code by the product's network type and the PHY's link mode.
int32_t link_code(uint32_t network_type, int32_t mode) {
    switch (network_type) {
    case 1:
    case 2:
    case 5:
    case 7: {
        static const int32_t codes[8] = {11, 12, 16, 17, 1, 1, 30, 31};
        return mode >= 0 && mode < 8 ? codes[mode] : 1;
    }
    case 4: {
        static const int32_t codes[4] = {13, 14, 18, 19};
        return mode >= 0 && mode < 4 ? codes[mode] : 1;
    }
    default:
        return 1;
    }
}

int hp_link(MibVar*, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    return mib_put_integer(value, SNMP_T_INTEGER,
                           link_code(g_product.network_type, g_netif.link_mode));
}

constexpr int32_t HP_CONFIG_CODE = 0x33000009;

// Management tools write this row; the set is taken and nothing changes.
int hp_config_code(MibVar*, SnmpValue* value, int set) {
    if (set) return SNMP_NO_ERROR;
    return mib_put_integer(value, SNMP_T_INTEGER, HP_CONFIG_CODE);
}

int hp_port_text(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    int port = mib_current_port();
    if (!mib_port_exists(port)) return SNMP_NO_SUCH_NAME;
    return port_status_text(var, port, value);
}

} // namespace

void mib_hp_handlers_install() {
    mib_handler_register(MIB_H_HP_STATUS, hp_status);
    mib_handler_register(MIB_H_HP_PASSWD, hp_passwd);
    mib_handler_register(MIB_H_HP_LINK, hp_link);
    mib_handler_register(MIB_H_HP_CONFIG_CODE, hp_config_code);
    mib_handler_register(MIB_H_HP_PORT_TEXT, hp_port_text);
}
