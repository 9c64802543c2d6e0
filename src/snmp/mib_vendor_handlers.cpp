// Handlers of the enterprise subtrees and of the values other services lend the agent: the
// service information text, server names as addresses, Bonjour names, the 683 identity and
// its actions, the 9683 printer values, the Port Monitor rows and the Epson rows.
#include <cstdio>
#include <cstring>

#include "base/ipv4_text.h"
#include "io/resolver.h"
#include "net/mdns/mdns.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"
#include "printing/ports/ports.h"
#include "printing/status/pjl.h"
#include "snmp/agent.h"
#include "snmp/mib_answer.h"
#include "snmp/mib_handlers.h"

namespace {

int put_bytes(SnmpValue* value, const void* bytes, size_t n) {
    value->type = SNMP_T_OCTETS;
    if (n > SNMP_VALUE_MAX) n = SNMP_VALUE_MAX;
    if (n) memcpy(value->bytes, bytes, n);
    value->length = static_cast<int16_t>(n);
    return SNMP_NO_ERROR;
}

// The set value (a string: the registry checked its type) as a NUL-terminated text; false when
// it is too long.
bool value_text(const SnmpValue* value, char* text, size_t size) {
    if (value->length < 0 || static_cast<size_t>(value->length) >= size) return false;
    memcpy(text, value->bytes, static_cast<size_t>(value->length));
    text[value->length] = '\0';
    return true;
}

uint32_t last_arc(const MibVar* var) {
    return var->sub_length ? var->sub[var->sub_length - 1] : 0;
}

uint32_t arc(const MibVar* var, int i) {
    return i < var->sub_length ? var->sub[i] : 0;
}

// ---- Values lent by other services ------------------------------------------------------

int service_info(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    char text[SNMP_VALUE_MAX + 1];
    size_t size = var->size && var->size < sizeof text ? var->size + 1u : sizeof text;
    const SnmpPageSource* pages = snmp_page_source();
    int n = pages && pages->service_info ? pages->service_info(text, size) : 0;
    return put_bytes(value, text, n > 0 ? static_cast<size_t>(n) : 0);
}

// A server name parameter shown as the IPv4 address it resolves to (0.0.0.0 when it does not);
// a set stores the address as zero-padded dotted text.
int host_address(MibVar* var, SnmpValue* value, int set) {
    if (!set) {
        const char* name = *static_cast<char* const*>(var->value);
        value->type = SNMP_T_IPADDR;
        value->length = 4;
        if (name && ipv4_parse_decimal(name, value->bytes)) return SNMP_NO_ERROR;
        HostAddr record;
        record.name = name ? name : "";
        resolve_host_record(&record);
        memcpy(value->bytes, record.ipv4, 4);
        return SNMP_NO_ERROR;
    }
    if (value->length != 4 || !var->name) return SNMP_BAD_VALUE;
    char text[20];
    snprintf(text, sizeof text, "%03d.%03d.%03d.%03d", value->bytes[0], value->bytes[1],
             value->bytes[2], value->bytes[3]);
    return mib_store(var->name, text);
}

int bonjour_name(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    int port = static_cast<int>(last_arc(var)) - 1;
    return mib_put_text(var, value, mib_port_exists(port) ? bonjour_instance_name(port) : "");
}

// ---- 683: print-server identity ---------------------------------------------------------

bool address_is_dynamic() {
    return ip_settings().leased;
}

// Row 3 (address source): 2 dynamic (DHCP or BOOTP), 1 static; the set takes the same numbers.
int set_address_source(const SnmpValue* value) {
    if (value->integer != 1 && value->integer != 2) return SNMP_BAD_VALUE;
    ip_store_leased(value->integer == 2);
    return SNMP_NO_ERROR;
}

int identity(MibVar* var, SnmpValue* value, int set) {
    uint32_t row = arc(var, 0);
    if (set) return row == 3 ? set_address_source(value) : SNMP_READ_ONLY;
    switch (row) {
    case 3:
        return mib_put_integer(value, SNMP_T_INTEGER, address_is_dynamic() ? 2 : 1);
    case 4:
        return mib_put_text(var, value, g_product.product_name);
    case 5:
        return mib_put_text(var, value, g_product.default_name);
    case 6:
        return put_bytes(value, g_product.ethaddr0, 6);
    case 8:
        return mib_put_text(var, value, "12456");
    case 9: {
        uint32_t release = g_software_params.software_release;
        char text[24];
        snprintf(text, sizeof text, "%d.%d.%d", static_cast<int>(release >> 24),
                 static_cast<int>((release >> 16) & 0xFF), static_cast<int>(release & 0xFFFF));
        return mib_put_text(var, value, text);
    }
    default:
        return SNMP_NO_SUCH_NAME;
    }
}

// 683.2.2.0 restart, 683.2.3.0 status page on port 0, 683.2.4.0 reset, each on writing 2.
int identity_action(MibVar* var, SnmpValue* value, int set) {
    if (!set) return mib_put_integer(value, SNMP_T_INTEGER, 0);
    if (value->integer != 2) return SNMP_NO_ERROR;
    switch (arc(var, 0)) {
    case 2:
        g_snmp_after_action = 2;
        return SNMP_NO_ERROR;
    case 3:
        return snmp_start_status_page(0, "ZSPage") ? SNMP_NO_ERROR : SNMP_NO_SUCH_NAME;
    case 4:
        g_snmp_after_action = 3;
        return SNMP_NO_ERROR;
    default:
        return SNMP_READ_ONLY;
    }
}

// ---- Printer values by control code -------------------------------------------------------

int answer_text(const MibVar* var, int port, int code, SnmpValue* value) {
    char text[SNMP_VALUE_MAX + 1];
    size_t size = var->size && var->size < sizeof text ? var->size + 1u : sizeof text;
    if (mib_control_text(port, code, text, size) != 0) return SNMP_NO_SUCH_NAME;
    return mib_put_text(var, value, text);
}

enum MrvCode : int {
    MRV_MEMORY = 81,
    MRV_SERIAL = 87,
    MRV_ENGINE_WARE = 88,
    MRV_FIRMWARE = 89,
    MRV_ASSET = 92,
    MRV_ASSET_SET = 93,
};

// The printer's memory in KB (halved for the used part); 0 when the printer cannot tell.
int mrv_memory(bool used, SnmpValue* value) {
    int32_t v = 0;
    if (mib_control_integer(0, MRV_MEMORY, &v) != 0) v = 0;
    if (used) v >>= 1;
    return mib_put_integer(value, SNMP_T_INTEGER, v >> 10);
}

// The asset number goes to the printer with code 93 and the text as argument. The printer
// gets it inside a quoted PJL value: what it takes of it (16 characters) must be printable
// ASCII without a double quote.
int mrv_set_asset(const SnmpValue* value) {
    char text[SNMP_VALUE_MAX + 1];
    if (!value_text(value, text, sizeof text)) return SNMP_BAD_VALUE;
    size_t sent = static_cast<size_t>(value->length);
    if (sent > PJL_ASSET_MAX) sent = PJL_ASSET_MAX;
    if (!pjl_asset_number_ok(text, sent)) return SNMP_BAD_VALUE;
    if (!mib_port_exists(0)) return SNMP_NO_SUCH_NAME;
    PortTextBuffer buffer{text, strlen(text) + 1};
    int result = port_active(0)->control(port_job_handle(0), MRV_ASSET_SET,
                                         reinterpret_cast<intptr_t>(&buffer));
    return result == 0 ? SNMP_NO_ERROR : SNMP_NO_SUCH_NAME;
}

// 5.1.1.k.1 general values of the first printer; 5.4.1.5.p.{1,2} firmware and engine ware of
// port p - 1.
int mrv_value(MibVar* var, SnmpValue* value, int set) {
    bool general = var->sub_length == 5 && arc(var, 0) == 5 && arc(var, 1) == 1;
    uint32_t k = arc(var, 3);
    if (set) return general && k == 29 ? mrv_set_asset(value) : SNMP_READ_ONLY;
    if (general) {
        switch (k) {
        case 1: {
            char model[65];
            snprintf(model, sizeof model, "%s", port_model(0));
            return mib_put_text(var, value, model);
        }
        case 11:
        case 12:
            return mrv_memory(k == 12, value);
        case 28:
            return answer_text(var, 0, MRV_SERIAL, value);
        case 29:
            return answer_text(var, 0, MRV_ASSET, value);
        default:
            return SNMP_NO_SUCH_NAME;
        }
    }
    if (var->sub_length == 6 && arc(var, 1) == 4) {
        int port = static_cast<int>(arc(var, 4)) - 1;
        return answer_text(var, port, last_arc(var) == 1 ? MRV_FIRMWARE : MRV_ENGINE_WARE, value);
    }
    return SNMP_NO_SUCH_NAME;
}

// ---- Port Monitor -------------------------------------------------------------------------

// ppmPrinterEntry 1.column.printer: 2 name (model), 3 device ID, 7 community.
int ppm_printer(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    int port = static_cast<int>(last_arc(var)) - 1;
    if (!mib_port_exists(port)) return SNMP_NO_SUCH_NAME;
    switch (arc(var, 1)) {
    case 2:
        return mib_put_text(var, value, port_model(port));
    case 3:
        return mib_put_text(var, value, port_device_id(port));
    case 7: {
        bool has_passwd = g_params.passwd && g_params.passwd[0];
        return mib_put_text(var, value, has_passwd ? "*****" : g_snmp_read_communities[0]);
    }
    default:
        return SNMP_NO_SUCH_NAME;
    }
}

// The raw TCP port of the first logical printer that prints on `port`; 0 when none.
int32_t raw_tcp_port(int port) {
    for (const auto& lp : g_params.lp)
        if (lp.prt_port == port) return lp.tcp_port;
    return 0;
}

// ppmPortEntry 1.column.printer.channel (channels 1 RAW, 2 LPR, 3 IPP): 2 enabled,
// 4 service URI, 6 target TCP port.
int ppm_port(MibVar* var, SnmpValue* value, int set) {
    if (set) return SNMP_READ_ONLY;
    int port = static_cast<int>(arc(var, var->sub_length - 2)) - 1;
    uint32_t channel = last_arc(var);
    if (!mib_port_exists(port)) return SNMP_NO_SUCH_NAME;
    switch (arc(var, 1)) {
    case 2:
        return mib_put_integer(value, SNMP_T_INTEGER, port_model(port)[0] ? 1 : 2);
    case 4: {
        Ipv4Settings own = ip_settings();
        const uint8_t* a = own.address;
        char uri[64] = "";
        const char* format = channel == 2   ? "lpr://%d.%d.%d.%d/lp%d"
                             : channel == 3 ? "http://%d.%d.%d.%d/ipp/lp%d"
                                            : nullptr;
        if (format) snprintf(uri, sizeof uri, format, a[0], a[1], a[2], a[3], port + 1);
        return mib_put_text(var, value, uri);
    }
    case 6:
        if (channel == 2) return mib_put_integer(value, SNMP_T_INTEGER, 515);
        if (channel == 3) return mib_put_integer(value, SNMP_T_INTEGER, 631);
        return mib_put_integer(value, SNMP_T_INTEGER, raw_tcp_port(port));
    default:
        return SNMP_NO_SUCH_NAME;
    }
}

// ---- Epson ----------------------------------------------------------------------------------

// Values the Epson utility stores in the agent (two addresses and a number), not in the
// parameter store.
uint8_t g_epson_address[2][4];
int32_t g_epson_number = 0;

// The first printer port whose maker is Epson; -1 when none.
int epson_port() {
    for (int i = 0; i < ports_count(); ++i)
        if (strstr(port_manufacturer(i), "EPSON")) return i;
    return -1;
}

// Asks the Epson printer for `dotted`; its answer's bytes become the text.
int epson_forward(const char* dotted, int port, SnmpValue* value) {
    SnmpOid oid;
    oid.length = static_cast<uint8_t>(mib_oid_from_text(dotted, oid.content, SNMP_OID_MAX));
    int status = port_mib_get(&oid, value, port);
    if (status != SNMP_NO_ERROR) return status;
    if (value->type != SNMP_T_INTEGER) value->type = SNMP_T_OCTETS;
    return SNMP_NO_ERROR;
}

// Subtree 25 rows 3.1.2.{7,8,9}.0 (stored here) and 30.1.1.2.1.1 (1); subtree 26 rows are
// forwarded to the printer.
int epson(MibVar* var, SnmpValue* value, int set) {
    bool stored = var->sub_length == 5 && arc(var, 0) == 3 && arc(var, 2) == 2;
    uint32_t k = arc(var, 3);
    if (stored && (k == 7 || k == 8)) {
        uint8_t* address = g_epson_address[k - 7];
        if (set) {
            if (value->length != 4) return SNMP_BAD_VALUE;
            memcpy(address, value->bytes, 4);
            return SNMP_NO_ERROR;
        }
        value->type = SNMP_T_IPADDR;
        memcpy(value->bytes, address, 4);
        value->length = 4;
        return SNMP_NO_ERROR;
    }
    if (stored && k == 9) {
        if (!set) return mib_put_integer(value, SNMP_T_INTEGER, g_epson_number);
        g_epson_number = static_cast<int32_t>(value->integer);
        return SNMP_NO_ERROR;
    }
    if (set) return SNMP_READ_ONLY;
    if (var->sub_length == 6 && arc(var, 0) == 30) return mib_put_integer(value, SNMP_T_INTEGER, 1);
    int port = epson_port();
    if (port < 0) return SNMP_NO_SUCH_NAME;
    char dotted[64];
    if (var->sub_length == 5 && arc(var, 0) == 1) {
        snprintf(dotted, sizeof dotted, "1.3.6.1.4.1.1248.1.2.2.1.1.1.%u.1",
                 static_cast<unsigned>(arc(var, 3)));
        return epson_forward(dotted, port, value);
    }
    if (var->sub_length == 6 && arc(var, 0) == 2)
        return epson_forward("1.3.6.1.4.1.1248.1.2.2.2.1.1.2.1.1", port, value);
    return SNMP_NO_SUCH_NAME;
}

} // namespace

void mib_vendor_handlers_install() {
    mib_handler_register(MIB_H_SERVICE_INFO, service_info);
    mib_handler_register(MIB_H_HOST_ADDRESS, host_address);
    mib_handler_register(MIB_H_BONJOUR_NAME, bonjour_name);
    mib_handler_register(MIB_H_IDENTITY, identity);
    mib_handler_register(MIB_H_IDENTITY_ACTION, identity_action);
    mib_handler_register(MIB_H_MRV_VALUE, mrv_value);
    mib_handler_register(MIB_H_PPM_PRINTER, ppm_printer);
    mib_handler_register(MIB_H_PPM_PORT, ppm_port);
    mib_handler_register(MIB_H_EPSON, epson);
    // The agent starts with nothing stored for the Epson utility.
    memset(g_epson_address, 0, sizeof g_epson_address);
    g_epson_number = 0;
}
