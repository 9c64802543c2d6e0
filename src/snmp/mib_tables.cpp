// The agent's own variable tables (system, snmp group, private subtree) as data, and
// snmp_init, which points them at their values and hands them to the registry.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>

#include "base/text_out.h"
#include "net/frame/netif_stats.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"
#include "snmp/agent.h"
#include "snmp/mib.h"
#include "snmp/mib2.h"
#include "snmp/mib_handlers.h"
#include "snmp/mib_tables.h"

namespace {

// ---- Values the tables point at ------------------------------------------------------------
uint8_t g_index_bytes[17];
uint8_t g_sys_services = 72;
char g_sys_descr[160];
// Text rows in bind_value take the address of a char pointer, not of the buffer, so the
// description needs this variable beside it.
char* g_sys_descr_text = g_sys_descr;
SnmpOid g_sys_object_id;
// Shared by many rows whose handler works out the real value, among them sysUpTime, action and
// snmpEnableAuthenTraps. Its content therefore belongs to no single object.
int32_t g_action_value = 0;

// ---- Row data -------------------------------------------------------------------------------
enum RowKind : uint8_t {
    ROW_PARAM, // named parameter: type and value from the parameter table
    ROW_INDEX, // table index column: INTEGER n
    ROW_VALUE, // fixed pointer given by the row's getter
    ROW_HOST,  // IpAddress view of a server name parameter
};

struct RowSpec {
    const char* sub;  // sub-OID below the subtree; a table column when count > 0
    const char* name; // parameter ("lp%d_tcp_port" in tables) or object name
    uint8_t count;    // 0 scalar (".0" appended), else instances 1..count
    RowKind kind;
    uint8_t access; // 0: by the parameter (read-write, secrets write-only)
    uint8_t handler;
    uint8_t per_port; // instances beyond the product's printer ports are hidden
};

constexpr int SUB_HP_PRINTER = 12;  // 1.3.6.1.4.1.11.2.3.9.4.2, answered by the printer
constexpr int SUB_EPSON_LOCAL = 25; // 1.3.6.1.4.1.1248.1.1

constexpr uint8_t RO = MIB_READ_ONLY;
// This marker is meant for RowSpec only. bind_param uses it to choose how the parameter is looked
// up, and add_row then replaces it with MIB_HIDDEN.
constexpr uint8_t HIDE = 0xFF;   // hidden until the product shows it
constexpr uint8_t JOB_ROWS = 64; // one row per record of the job pool

// 1.3.6.1.2.1.1 system.
const RowSpec kSystemRows[] = {
    {"1", "sysDescr", 0, ROW_VALUE, RO, 0, 0},
    {"2", "sysObjectID", 0, ROW_VALUE, RO, 0, 0},
    {"3", "sysUpTime", 0, ROW_VALUE, RO, MIB_H_TIME, 0},
    {"4", "sys_contact", 0, ROW_PARAM, 0, 0, 0},
    {"5", "sys_name", 0, ROW_PARAM, 0, 0, 0},
    {"6", "sys_location", 0, ROW_PARAM, 0, 0, 0},
    {"7", "sysServices", 0, ROW_VALUE, RO, 0, 0},
};

// 1.3.6.1.4.1.9157.2: the parameter store by group.
const RowSpec kPrivateRows[] = {
    // 1 general
    {"1.1", "sys_descr", 0, ROW_PARAM, 0, 0, 0},
    {"1.2", "info_txt", 0, ROW_PARAM, 0, 0, 0},
    {"1.3", "info_url", 0, ROW_PARAM, 0, 0, 0},
    {"1.4", "language", 0, ROW_PARAM, 0, 0, 0},
    {"1.5", "hp_jetadmin", 0, ROW_PARAM, 0, 0, 0},
    {"1.6", "epson_monitor", 0, ROW_PARAM, RO, 0, 0},
    {"1.7", "group", 0, ROW_PARAM, 0, 0, 0},
    {"1.8", "job_rcvtmout", 0, ROW_PARAM, 0, 0, 0},
    {"1.9", "tp_port", 0, ROW_PARAM, 0, 0, 0},
    {"1.10", "hp_httpd", 0, ROW_PARAM, 0, 0, 0},
    {"1.11", "zebra_port", 0, ROW_PARAM, 0, 0, 0},
    {"1.12", "sp_mode", 0, ROW_PARAM, 0, MIB_H_LANGUAGE, 0},
    {"1.13", "productType", 0, ROW_VALUE, RO, 0, 0},
    {"1.14", "macAddress", 0, ROW_VALUE, RO, 0, 0},
    {"1.15", "hardwareMajor", 0, ROW_VALUE, RO, 0, 0},
    {"1.16", "hardwareMinor", 0, ROW_VALUE, RO, 0, 0},
    {"1.17", "softwareRelease", 0, ROW_VALUE, RO, 0, 0},
    {"1.18", "passwd", 0, ROW_PARAM, MIB_READ_WRITE, MIB_H_SECRET, 0},
    {"1.19", "access_control", 0, ROW_PARAM, 0, 0, 0},
    {"1.20", "service_info", 0, ROW_VALUE, RO, MIB_H_SERVICE_INFO, 0},
    // 2 printer ports
    {"2.1", "printerPorts", 0, ROW_VALUE, RO, 0, 0},
    {"2.2.1.1", "pprtIndex", 8, ROW_INDEX, RO, 0, 1},
    {"2.2.1.2", "pprtError", 8, ROW_VALUE, RO, MIB_H_PORT_STATUS, 1},
    {"2.2.1.4", "pp%d_ecp", 8, ROW_PARAM, 0, 0, 1},
    {"2.2.1.5", "pp%d_panel", 8, ROW_PARAM, 0, 0, 1},
    {"2.2.1.10", "pp%d_baudrate", 8, ROW_PARAM, 0, 0, 1},
    {"2.2.1.11", "pp%d_parity", 8, ROW_PARAM, 0, 0, 1},
    {"2.2.1.12", "pp%d_databits", 8, ROW_PARAM, 0, 0, 1},
    {"2.2.1.13", "pp%d_stopbits", 8, ROW_PARAM, 0, 0, 1},
    {"2.2.1.14", "pp%d_flowcontrol", 8, ROW_PARAM, 0, 0, 1},
    {"2.2.1.15", "pprtModel", 8, ROW_VALUE, RO, MIB_H_PORT_TEXT, 1},
    {"2.2.1.16", "pprtManufacturer", 8, ROW_VALUE, RO, MIB_H_PORT_TEXT, 1},
    {"2.2.1.17", "pprtEmulations", 8, ROW_VALUE, RO, MIB_H_PORT_TEXT, 1},
    {"2.2.1.25", "pp%d_1284_4", 8, ROW_PARAM, 0, 0, 1},
    {"2.2.1.26", "pp%d_port_mode", 8, ROW_PARAM, 0, 0, 1},
    {"2.2.1.27", "pp%d_pjl", 8, ROW_PARAM, 0, 0, 1},
    // 3 logical printers
    {"3.1", "logicalPrinters", 0, ROW_VALUE, RO, 0, 0},
    {"3.2.1.1", "lpIndex", 8, ROW_INDEX, RO, 0, 0},
    {"3.2.1.2", "lp%d_job_start", 8, ROW_PARAM, 0, 0, 0},
    {"3.2.1.3", "lp%d_job_end", 8, ROW_PARAM, 0, 0, 0},
    {"3.2.1.4", "lp%d_prt_port", 8, ROW_PARAM, 0, MIB_H_PRINTER_PORT, 0},
    {"3.2.1.5", "lp%d_tcp_port", 8, ROW_PARAM, 0, 0, 0},
    {"3.2.1.6", "lp%d_crlf", 8, ROW_PARAM, 0, 0, 0},
    {"3.2.1.7", "lp%d_hexdump", 8, ROW_PARAM, 0, 0, 0},
    {"3.2.1.8", "lp%d_banner", 8, ROW_PARAM, 0, 0, 0},
    {"3.2.1.9", "lp%d_ascii_ps", 8, ROW_PARAM, 0, 0, 0},
    {"3.2.1.10", "lp%d_mode", 8, ROW_PARAM, 0, MIB_H_LANGUAGE, 0},
    {"3.2.1.13", "lp%d_search", 8, ROW_PARAM, 0, 0, 0},
    {"3.2.1.14", "lp%d_replace", 8, ROW_PARAM, 0, 0, 0},
    {"3.2.1.15", "lp%d_binary_ps", 8, ROW_PARAM, 0, 0, 0},
    // 4 TCP/IP
    {"4.1", "ip_addr", 0, ROW_PARAM, 0, 0, 0},
    {"4.2", "ip_mask", 0, ROW_PARAM, 0, 0, 0},
    {"4.3", "ip_gate", 0, ROW_PARAM, 0, 0, 0},
    {"4.4", "ip_bootp", 0, ROW_PARAM, 0, 0, 0},
    {"4.5", "ip_dhcp", 0, ROW_PARAM, 0, 0, 0},
    {"4.6", "ip_zconf", 0, ROW_PARAM, 0, 0, 0},
    {"4.7", "ip_set_by", 0, ROW_PARAM, RO, 0, 0},
    {"4.8", "dns", 0, ROW_PARAM, 0, 0, 0},
    {"4.9", "dns_domain", 0, ROW_PARAM, 0, 0, 0},
    {"4.10", "dns_primary", 0, ROW_PARAM, 0, 0, 0},
    {"4.11", "dns_secondary", 0, ROW_PARAM, 0, 0, 0},
    {"4.18.1.1", "ipIndex", 8, ROW_INDEX, RO, 0, 0},
    {"4.18.1.2", "ip%d_sender", 8, ROW_PARAM, 0, 0, 0},
    {"4.19", "ip_auto_gate", 0, ROW_PARAM, 0, 0, 0},
    {"4.20", "http", 0, ROW_PARAM, 0, 0, 0},
    // 6 Bonjour
    {"6.1", "bonjour", 0, ROW_PARAM, 0, 0, 0},
    {"6.2.1.2", "pp%d_rdzv_name", 8, ROW_PARAM, 0, 0, 1},
    {"6.2.1.3", "pp%d_rdzv_currname", 8, ROW_VALUE, RO, MIB_H_BONJOUR_NAME, 1},
    // 7 traps
    {"7.1", "nf_trap_ip1", 0, ROW_PARAM, 0, 0, 0},
    {"7.2", "nf_trap_ip2", 0, ROW_PARAM, 0, 0, 0},
    {"7.3", "nf_trap_com1", 0, ROW_PARAM, 0, 0, 0},
    {"7.4", "nf_trap_aut1", 0, ROW_PARAM, 0, 0, 0},
    {"7.5", "nf_trap_pr1", 0, ROW_PARAM, 0, 0, 0},
    {"7.9.1.1", "trapIndex", 2, ROW_INDEX, RO, 0, 0},
    {"7.9.1.2", "nf_trap_ip%d", 2, ROW_HOST, 0, MIB_H_HOST_ADDRESS, 0},
    {"7.9.1.5", "nf_trap_aut%d", 2, ROW_PARAM, 0, 0, 0},
    {"7.9.1.6", "nf_trap_pr%d", 2, ROW_PARAM, 0, 0, 0},
    {"7.9.1.7", "nf_trap_com%d", 2, ROW_PARAM, 0, 0, 0},
    {"7.9.1.11", "nf1_trap_mask%d", 2, ROW_PARAM, 0, 0, 0},
    {"7.9.1.12", "nf2_trap_mask%d", 2, ROW_PARAM, 0, 0, 0},
    // 8 actions and dynamic update
    {"8.1", "action", 0, ROW_VALUE, MIB_READ_WRITE, MIB_H_ACTION, 0},
    {"8.2", "dyn_update", 0, ROW_PARAM, 0, 0, 0},
    {"8.3", "dyn_update_url", 0, ROW_PARAM, 0, 0, 0},
    {"8.4", "dyn_proxy", 0, ROW_PARAM, 0, 0, 0},
    {"8.5", "dyn_proxy_url", 0, ROW_PARAM, 0, 0, 0},
    // 11 Wi-Fi (shown only with a wireless interface) and 802.1X (also for the wired port)
    {"11.1", "wifi_mode", 0, ROW_PARAM, HIDE, 0, 0},
    {"11.2", "wifi_name", 0, ROW_PARAM, HIDE, MIB_H_WIFI, 0},
    {"11.3", "wifi_encrypt", 0, ROW_PARAM, HIDE, 0, 0},
    {"11.4", "wifi_keyid", 0, ROW_PARAM, HIDE, 0, 0},
    {"11.5", "wifi_wepkey1", 0, ROW_PARAM, HIDE, MIB_H_WIFI, 0},
    {"11.6", "wifi_wepkey2", 0, ROW_PARAM, HIDE, MIB_H_WIFI, 0},
    {"11.7", "wifi_wepkey3", 0, ROW_PARAM, HIDE, MIB_H_WIFI, 0},
    {"11.8", "wifi_wepkey4", 0, ROW_PARAM, HIDE, MIB_H_WIFI, 0},
    {"11.9", "wifi_psk", 0, ROW_PARAM, HIDE, MIB_H_WIFI, 0},
    {"11.10", "wifi_roaming", 0, ROW_PARAM, HIDE, 0, 0},
    {"11.11", "wifi_roamthold", 0, ROW_PARAM, HIDE, 0, 0},
    {"11.12", "eap_auth_type", 0, ROW_PARAM, 0, 0, 0},
    {"11.13", "eap_auth_name", 0, ROW_PARAM, 0, 0, 0},
    {"11.14", "eap_auth_pwd", 0, ROW_PARAM, 0, MIB_H_WIFI, 0},
    {"11.15", "eap_auth_inner", 0, ROW_PARAM, 0, 0, 0},
    {"11.16", "eap_auth_opt", 0, ROW_PARAM, 0, 0, 0},
    {"11.17", "eap_auth_anonymous_name", 0, ROW_PARAM, 0, 0, 0},
    {"11.18", "eap_auth_wpa_addon", 0, ROW_PARAM, 0, 0, 0},
    {"11.20", "wvlan_level", 0, ROW_VALUE, HIDE, MIB_H_WIFI, 0},
    {"11.21", "wvlan_speed", 0, ROW_VALUE, HIDE, MIB_H_WIFI, 0},
    {"11.22", "wvlan_status", 0, ROW_VALUE, HIDE, MIB_H_WIFI, 0},
    {"11.23", "wvlan_manufacturer", 0, ROW_VALUE, HIDE, MIB_H_WIFI, 0},
    {"11.24", "wvlan_current_name", 0, ROW_VALUE, HIDE, MIB_H_WIFI, 0},
    {"11.25", "wvlan_pcmcia_serial", 0, ROW_VALUE, HIDE, MIB_H_WIFI, 0},
    // 21 SNTP
    {"21.1", "sntp", 0, ROW_PARAM, 0, 0, 0},
    {"21.2", "sntp_server", 0, ROW_PARAM, 0, 0, 0},
    {"21.4", "sntpTime", 0, ROW_VALUE, RO, MIB_H_CLOCK_TEXT, 0},
    {"21.5", "time_zone", 0, ROW_PARAM, 0, 0, 0},
    // 22 job table: the jobs from the list head on
    {"22.1", "jobCount", 0, ROW_VALUE, RO, MIB_H_JOB, 0},
    {"22.2.1.1", "jobId", JOB_ROWS, ROW_VALUE, RO, MIB_H_JOB, 0},
    {"22.2.1.2", "jobState", JOB_ROWS, ROW_VALUE, RO, MIB_H_JOB, 0},
    {"22.2.1.3", "jobProtocol", JOB_ROWS, ROW_VALUE, RO, MIB_H_JOB, 0},
    {"22.2.1.4", "jobName", JOB_ROWS, ROW_VALUE, RO, MIB_H_JOB, 0},
    {"22.2.1.5", "jobSender", JOB_ROWS, ROW_VALUE, RO, MIB_H_JOB, 0},
    {"22.2.1.6", "jobSize", JOB_ROWS, ROW_VALUE, RO, MIB_H_JOB, 0},
    {"22.2.1.7", "jobCreated", JOB_ROWS, ROW_VALUE, RO, MIB_H_JOB, 0},
    {"22.2.1.8", "jobDuration", JOB_ROWS, ROW_VALUE, RO, MIB_H_JOB, 0},
    {"22.2.1.9", "jobPort", JOB_ROWS, ROW_VALUE, RO, MIB_H_JOB, 0},
    {"22.2.1.10", "jobPages", JOB_ROWS, ROW_VALUE, RO, MIB_H_JOB, 0},
    {"22.2.1.11", "jobSizeUnit", JOB_ROWS, ROW_VALUE, RO, MIB_H_JOB, 0},
    // 25 mail
    {"25.1", "nf_mail_addr1", 0, ROW_PARAM, 0, 0, 0},
    {"25.2", "nf_mail_addr2", 0, ROW_PARAM, 0, 0, 0},
    {"25.3", "nf_smtp_srv", 0, ROW_PARAM, 0, 0, 0},
    {"25.4", "nf_smtp_port", 0, ROW_PARAM, 0, 0, 0},
    {"25.5", "nf_smtp_user", 0, ROW_PARAM, 0, 0, 0},
    {"25.7", "nf_smtp_pwd", 0, ROW_PARAM, 0, 0, 0},
    {"25.8", "nf_pop3", 0, ROW_PARAM, 0, 0, 0},
    {"25.9", "nf_pop3_srv", 0, ROW_PARAM, 0, 0, 0},
    {"25.10", "nf_pop3_user", 0, ROW_PARAM, 0, 0, 0},
    {"25.11", "nf_pop3_passwd", 0, ROW_PARAM, 0, 0, 0},
    {"25.12", "nf_smtp_sign", 0, ROW_PARAM, 0, MIB_H_MAIL, 0},
    {"25.13", "nf_pop3_p3next", 0, ROW_VALUE, RO, MIB_H_MAIL, 0},
    {"25.14", "nf_smtp_srv", 0, ROW_HOST, 0, MIB_H_HOST_ADDRESS, 0},
    // 31 LRS
    {"31.1", "lrs_key", 0, ROW_PARAM, 0, 0, 0},
};

// The system rows are all scalars, so the number of specs is also the number of variables. A table
// column added there would need more room than this.
constexpr uint32_t SYSTEM_MAX = sizeof kSystemRows / sizeof kSystemRows[0];
// Counts variables after expansion, not specs: the job table alone takes 11 columns x 64 rows =
// 704. build_table stops at this limit, so a new column with many instances has to be counted
// against it.
constexpr uint32_t PRIVATE_MAX = 1600;
// Objects 1 to 30 without 7 and 23 make 28: 27 counters and the trap switch.
constexpr uint32_t SNMP_GROUP_MAX = 28;

MibVar g_system[SYSTEM_MAX];
// One slot for each column listed in build_transmission; the array and that list have to grow
// together.
MibVar g_transmission[13];
// Several dot3 columns point here at once, so nothing may ever count in it.
uint32_t g_zero_counter = 0;
MibVar g_snmp_group[SNMP_GROUP_MAX];
MibVar g_private[PRIVATE_MAX];
// Kept beyond snmp_init because mib_table_private hands it out together with the table.
uint32_t g_private_count = 0;

// Encodes the part of an OID below its subtree into the variable. On false the variable is left
// untouched, because the length is checked before anything is copied.
bool set_sub(MibVar* var, const char* text) {
    uint8_t content[32];
    // A leading "1.3" lets the OID helper encode a relative sub-OID; its first byte is dropped.
    char dotted[48];
    snprintf(dotted, sizeof dotted, "1.3.%s", text);
    // For "2.2.1.5.3" the text is "1.3.2.2.1.5.3", which encodes to 2B 02 02 01 05 03. That gives
    // n = 6, and the last 5 bytes are kept.
    size_t n = mib_oid_from_text(dotted, content, sizeof content);
    // Fewer than two bytes means nothing is left once the prefix byte is dropped; the upper limit
    // keeps the copy inside var->sub.
    if (n < 2 || n - 1 > MIB_SUBOID_MAX) return false;
    memcpy(var->sub, content + 1, n - 1);
    var->sub_length = static_cast<uint8_t>(n - 1);
    return true;
}

// Type and value of a parameter row; false when the product has no such parameter. A row the
// product shows later (HIDE) binds to its parameter even while the store hides it.
bool bind_param(MibVar* var, const char* name, uint8_t access) {
    void* field = nullptr;
    const ParamEntry* row =
        access == HIDE ? params_find(name, &field) : params_lookup(name, &field);
    if (!row || !field) return false;
    // The variable points into the parameter store itself, so it follows later changes of the
    // parameter without a rebuild of the tables.
    var->value = field;
    // Access 0 in a row means read-write here; a secret parameter overrides this further down.
    var->access = access ? access : static_cast<uint8_t>(MIB_READ_WRITE);
    switch (row->type) {
    case PT_TEXT:
        var->type = SNMP_T_TEXT;
        // For text, the parameter's upper bound serves as the size.
        var->size = static_cast<uint16_t>(row->upper);
        break;
    case PT_IPV4:
        var->type = SNMP_T_IPADDR;
        var->size = 4;
        break;
    case PT_MAC:
        var->type = SNMP_T_RAW_OCTETS;
        var->size = 6;
        break;
    case PT_SWITCH:
        var->type = SNMP_T_INTEGER;
        var->size = 1;
        // Only a default: add_row puts the row's own handler over it when the row names one.
        var->handler = MIB_H_SWITCH;
        break;
    case PT_U16:
        var->type = SNMP_T_INTEGER;
        var->size = 2;
        break;
    case PT_I32:
    case PT_HEX:
        var->type = SNMP_T_INTEGER;
        var->size = 4;
        break;
    // Every type not named above is taken as a one-byte integer, so a new wider parameter type
    // needs its own case.
    default:
        var->type = SNMP_T_INTEGER;
        var->size = 1;
        break;
    }
    // This stands after the switch and the access assignment so that it wins over both. A row
    // listed as read-write, such as passwd, still becomes write-only when its parameter is flagged
    // both secret and hidden.
    if (row->flags & PF_SECRET) {
        // Secrets are settable, never shown, whatever the community; a get of a row in the
        // listings tells only whether one is set.
        var->access = (row->flags & PF_HIDDEN) ? MIB_WRITE_ONLY : MIB_READ_WRITE;
        var->handler = MIB_H_SECRET;
    }
    return true;
}

// Fills in pointer, type and size by object name. A name in the list takes its entry, an unlisted
// row with a handler becomes a four-byte integer, and an unlisted row without a handler gets no
// value at all, so a new plain row must be entered in the list.
void bind_value(MibVar* var, const char* name) {
    struct Fixed {
        const char* name;
        void* value;
        uint8_t type;
        uint16_t size;
    };
    // logicalPrinters borrows g_index_bytes[8], which holds the constant 8 once snmp_init has
    // filled the bytes. It has to agree with the count of the lp%d rows.
    const Fixed fixed[] = {
        {"sysDescr", &g_sys_descr_text, SNMP_T_TEXT, sizeof g_sys_descr},
        {"sysObjectID", &g_sys_object_id, SNMP_T_OID, 0},
        {"sysUpTime", &g_action_value, SNMP_T_TIMETICKS, 4},
        {"sysServices", &g_sys_services, SNMP_T_INTEGER, 1},
        {"productType", &g_product.hw_project, SNMP_T_INTEGER, 4},
        {"macAddress", g_product.ethaddr0, SNMP_T_RAW_OCTETS, 6},
        {"hardwareMajor", &g_product.hw_major, SNMP_T_INTEGER, 4},
        {"hardwareMinor", &g_product.hw_minor, SNMP_T_INTEGER, 4},
        {"softwareRelease", &g_software_params.software_release, SNMP_T_GAUGE, 4},
        {"printerPorts", &g_product.printer_ports, SNMP_T_INTEGER, 4},
        {"logicalPrinters", &g_index_bytes[8], SNMP_T_INTEGER, 1},
        {"action", &g_action_value, SNMP_T_INTEGER, 4},
        // Port values come from their handlers; the pointers only mark them as present.
        {"pprtError", &g_action_value, SNMP_T_INTEGER, 4},
        {"pprtModel", &g_sys_descr_text, SNMP_T_TEXT, 64},
        {"pprtManufacturer", &g_sys_descr_text, SNMP_T_TEXT, 64},
        {"pprtEmulations", &g_sys_descr_text, SNMP_T_TEXT, 128},
        {"sntpTime", &g_sys_descr_text, SNMP_T_TEXT, 64},
        {"jobName", &g_sys_descr_text, SNMP_T_TEXT, 127},
        {"jobSender", &g_sys_descr_text, SNMP_T_TEXT, 95},
        {"jobCreated", &g_sys_descr_text, SNMP_T_TEXT, 64},
        {"wvlan_speed", &g_sys_descr_text, SNMP_T_TEXT, 64},
        {"wvlan_manufacturer", &g_sys_descr_text, SNMP_T_TEXT, 64},
        {"wvlan_current_name", &g_sys_descr_text, SNMP_T_TEXT, 64},
        {"wvlan_pcmcia_serial", &g_sys_descr_text, SNMP_T_TEXT, 64},
        {"service_info", &g_sys_descr_text, SNMP_T_TEXT, SNMP_VALUE_MAX},
        {"pp%d_rdzv_currname", &g_sys_descr_text, SNMP_T_TEXT, 128},
    };
    // The comparison uses the name as written in the RowSpec, before any instance is put in, which
    // is why the list holds "pp%d_rdzv_currname" with its placeholder.
    for (const Fixed& f : fixed) {
        if (strcmp(f.name, name) != 0) continue;
        var->value = f.value;
        var->type = f.type;
        var->size = f.size;
        return;
    }
    // Wi-Fi level and status or the job size come this way: they have a handler but no entry in
    // the list.
    if (!var->handler) return;
    // Other handler rows are integers computed by their handler.
    var->value = &g_action_value;
    var->type = SNMP_T_INTEGER;
    var->size = 4;
}

// Names of table rows ("lp%d_..." with its instance) are kept once for the life of the
// process; a rebuild of the tables finds the names it made before.
const char* row_name(const char* format, int instance) {
    static std::set<std::string> names;
    char name[48];
    snprintf(name, sizeof name, format, instance);
    // Variables keep this raw pointer. It stays valid because elements of a std::set do not move
    // when others are inserted, and nothing is erased here. Inserting a name a second time returns
    // the first element, so rebuilding does not make the set grow.
    return names.insert(name).first->c_str();
}

// One row (instance 0 for scalars); false when the table is full.
bool add_row(MibVar* table, uint32_t* count, uint32_t max, const RowSpec& spec, int instance) {
    if (*count >= max) return false;
    MibVar var{};
    char sub[40];
    if (instance == 0)
        snprintf(sub, sizeof sub, "%s.0", spec.sub);
    else
        snprintf(sub, sizeof sub, "%s.%d", spec.sub, instance);
    // A sub-OID that cannot be encoded drops only this row. Returning true lets build_table go on,
    // since false would end the whole table.
    if (!set_sub(&var, sub)) return true;
    var.handler = spec.handler;
    var.access = spec.access;
    switch (spec.kind) {
    case ROW_PARAM: {
        var.name = instance ? row_name(spec.name, instance) : spec.name;
        uint8_t handler = var.handler;
        var.handler = 0;
        // Without the parameter the variable has no value pointer, so it must be hidden.
        if (!bind_param(&var, var.name, spec.access)) var.access = MIB_HIDDEN;
        // The row's handler takes precedence over the one bind_param chose. sp_mode gets
        // MIB_H_LANGUAGE, while a switch parameter in a row with handler 0 keeps MIB_H_SWITCH.
        if (handler) var.handler = handler;
        break;
    }
    case ROW_INDEX:
        var.name = spec.name;
        // The array has entries 0 to 16, so a ROW_INDEX column may have at most 16 instances; the
        // ones listed have 8 or 2.
        var.value = &g_index_bytes[instance];
        var.type = SNMP_T_INTEGER;
        var.size = 1;
        break;
    case ROW_VALUE:
        // Only rows with a handler carry a name; rows read straight from a fixed pointer have
        // none.
        var.name = spec.handler ? spec.name : nullptr;
        // Columns such as pprtModel share one name across their instances. Only a name with a
        // placeholder is expanded, so instance 3 of the Bonjour column is named pp3_rdzv_currname.
        if (var.name && instance && strchr(spec.name, '%'))
            var.name = row_name(spec.name, instance);
        bind_value(&var, spec.name);
        break;
    case ROW_HOST: {
        var.name = instance ? row_name(spec.name, instance) : spec.name;
        void* field = nullptr;
        // A host row is a second view of a parameter that may also have a text row: nf_smtp_srv
        // appears as text at 25.3 and as an address at 25.14.
        if (!params_lookup(var.name, &field) || !field) {
            var.access = MIB_HIDDEN;
            break;
        }
        // The pointer leads to the server name's own field, although type and size describe an
        // address. Such a row therefore needs MIB_H_HOST_ADDRESS as its handler.
        var.value = field;
        var.type = SNMP_T_IPADDR;
        var.size = 4;
        var.access = MIB_READ_WRITE;
        break;
    }
    }
    // Both hiding rules come after the switch because the binding steps set the access themselves;
    // placed earlier, they would be overwritten for parameter and host rows.
    if (spec.access == HIDE) var.access = MIB_HIDDEN;
    // With 2 printer ports, instances 3 to 8 of a per_port column are hidden. They keep their
    // place in the table.
    if (spec.per_port && instance > static_cast<int>(g_product.printer_ports))
        var.access = MIB_HIDDEN;
    table[(*count)++] = var;
    return true;
}

// Expands the specs in order and returns how many variables were written. When the table is full
// it stops there and returns what fits.
uint32_t build_table(const RowSpec* rows, size_t n, MibVar* table, uint32_t max) {
    uint32_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        int last = rows[i].count;
        // For a scalar, last is 0 and the loop runs once with k = 0, the instance add_row writes
        // as ".0". For count 8 it runs from 1 to 8.
        for (int k = last ? 1 : 0; k <= last; ++k)
            if (!add_row(table, &count, max, rows[i], k)) return count;
    }
    return count;
}

// The snmp group: counters 1..29 without 7 and 23, then snmpEnableAuthenTraps (30).
uint32_t build_snmp_group() {
    uint32_t count = 0;
    int counter = 0;
    for (int n = 1; n <= 30; ++n) {
        if (n == 7 || n == 23) continue;
        MibVar var{};
        char sub[8];
        snprintf(sub, sizeof sub, "%d.0", n);
        set_sub(&var, sub);
        var.access = MIB_READ_ONLY;
        // Object 30 is a setting, not a counter. It is the one writable row of the group, and its
        // handler stands for the value.
        if (n == 30) {
            var.value = &g_action_value;
            var.type = SNMP_T_INTEGER;
            var.size = 4;
            var.access = MIB_READ_WRITE;
            var.handler = MIB_H_AUTHEN_TRAPS;
        } else {
            // The counter index moves on only for objects that exist, so g_snmp_counters has no
            // gaps: object 6 uses entry 5, object 8 entry 6, object 22 entry 20 and object 24
            // entry 21. Adding or removing a skipped number shifts all entries after it.
            var.value = &g_snmp_counters[counter++];
            var.type = SNMP_T_COUNTER;
            var.size = 4;
        }
        g_snmp_group[count++] = var;
    }
    return count;
}

// 1.3.6.1.2.1.10 transmission: dot3StatsTable (7.2.1.column.1) of the Ethernet interface,
// from the frame layer's counters; the collision and line errors it cannot see stay 0.
uint32_t build_transmission() {
    // The rows keep pointers to these counters, so a request reads their current state and not a
    // copy from start-up.
    NetifCounters* c = netif_counters();
    struct Dot3 {
        int column;
        void* value;
    };
    // Listed in ascending column order because this table is not sorted afterwards. Column 1 is
    // the interface index and takes the constant 1 from g_index_bytes.
    const Dot3 columns[] = {
        {1, &g_index_bytes[1]}, {2, &g_zero_counter}, {3, &g_zero_counter},  {4, &g_zero_counter},
        {5, &g_zero_counter},   {6, &g_zero_counter}, {7, &g_zero_counter},  {8, &g_zero_counter},
        {9, &g_zero_counter},   {10, &c->tx_errors},  {11, &g_zero_counter}, {13, &c->rx_too_long},
        {16, &c->rx_errors},
    };
    uint32_t count = 0;
    for (const Dot3& d : columns) {
        MibVar var{};
        char sub[24];
        // The column comes before the interface index, so column 10 of interface 1 is 7.2.1.10.1.
        snprintf(sub, sizeof sub, "7.2.1.%d.1", d.column);
        if (!set_sub(&var, sub)) continue;
        var.value = d.value;
        var.access = MIB_READ_ONLY;
        // The index column points at a single byte and the others at 32-bit counters; type and
        // size have to follow that difference.
        var.type = d.column == 1 ? SNMP_T_INTEGER : SNMP_T_COUNTER;
        var.size = d.column == 1 ? 1 : 4;
        g_transmission[count++] = var;
    }
    return count;
}

// The description is cut to its buffer when the product's name is long.
void build_sys_descr() {
    uint32_t release = g_software_params.software_release;
    const char* name = g_product.product_name;
    // The HALVERN edition uses this form even with hp_jetadmin on. The other editions use it only
    // with hp_jetadmin off.
    if (g_edition.byte[EDITION_HALVERN] || !g_params.hp_jetadmin) {
        // The release is packed as 8, 8 and 16 bits: 0x02030015 is printed as SYS 2.3.21.
        text_append(g_sys_descr, sizeof g_sys_descr, 0,
                    "%s %s; SN %03d%04d%02d%05u, HW %d.%d, SYS %d.%d.%d",
                    g_edition.byte[EDITION_HALVERN] ? "HALVERN PrintServer" : "QEV", name,
                    static_cast<int>(g_product.hw_project), static_cast<int>(g_product.year),
                    static_cast<int>(g_product.month), static_cast<unsigned>(g_product.serial_no),
                    static_cast<int>(g_product.hw_major), static_cast<int>(g_product.hw_minor),
                    static_cast<int>(release >> 24), static_cast<int>((release >> 16) & 0xFF),
                    static_cast<int>(release & 0xFFFF));
    } else if (g_product.printer_ports > 1) {
        // The two HP forms carry neither serial number nor versions; they differ by whether the
        // product has more than one printer port.
        text_append(g_sys_descr, sizeof g_sys_descr, 0,
                    "%s,HP ETHERNET MULTI-ENVIRONMENT,JETDIRECT EX,J", name);
    } else {
        text_append(g_sys_descr, sizeof g_sys_descr, 0, "%s,HP,JETDIRECT,J", name);
    }
}

} // namespace

// Gives out the live table, not a copy, so a change to a row's access takes effect in the agent's
// own data. The count is 0 until snmp_init has run.
MibVar* mib_table_private(uint32_t* count) {
    *count = g_private_count;
    return g_private;
}

// Builds all tables from the current product data and parameters, and may run again to rebuild
// them. Each table is filled from its start, so a second run replaces the first.
void snmp_init() {
    // Each byte holds its own index, giving the table rows lasting constants to point at.
    for (int i = 0; i < 17; ++i)
        g_index_bytes[i] = static_cast<uint8_t>(i);
    mib_handlers_install_builtin();
    mib_port_handlers_install();
    mib_param_handlers_install();
    mib_printer_handlers_install();
    mib_service_handlers_install();
    mib_vendor_handlers_install();
    mib_hp_handlers_install();
    build_sys_descr();
    // Chosen by the same parameter as the description, so both identify the device alike; the
    // edition plays no part here.
    g_sys_object_id.length = static_cast<uint8_t>(mib_oid_from_text(
        g_params.hp_jetadmin ? "1.3.6.1.4.1.11.2.3.9.1" : "1.3.6.1.4.1.9157.2.1.1.0",
        g_sys_object_id.content, SNMP_OID_MAX));

    uint32_t n = build_table(kSystemRows, SYSTEM_MAX, g_system, SYSTEM_MAX);
    mibvar_sort(g_system, n);
    mib_subtree_fill(MIB_SYSTEM, g_system, n);
    n = build_transmission();
    mib_subtree_fill(MIB_TRANSMISSION, g_transmission, n);
    n = build_snmp_group();
    mib_subtree_fill(MIB_SNMP, g_snmp_group, n);
    g_private_count = build_table(kPrivateRows, sizeof kPrivateRows / sizeof kPrivateRows[0],
                                  g_private, PRIVATE_MAX);
    // Sorting moves the variables within g_private, so it has to happen before the table is handed
    // to its subtree and before anyone keeps a pointer to a row.
    mibvar_sort(g_private, g_private_count);
    mib_subtree_fill(MIB_PRIVATE, g_private, g_private_count);
    mib_printer_tables_build();
    mib_subtree_set_ops(MIB_HOST_RESOURCES, &g_mib_generic_ops);
    mib_subtree_set_ops(MIB_PRINTER, &g_mib_generic_ops);
    mib_vendor_tables_build();
    mib_hp_tables_build();
    mib_subtree_set_ops(SUB_HP_PRINTER, &g_mib_printer_relative_ops);

    mib2_install();
    // Only switches the subtree on; for other hardware it is left as the registry has it.
    if (g_product.hw_project == 298 || g_product.hw_project == 314)
        mib_subtree_enable(SUB_EPSON_LOCAL, true);
    // The HP subtrees follow hp_jetadmin, as sysDescr and sysObjectID do; the printer's own
    // subtree waits for an HP printer as well.
    bool hp = g_params.hp_jetadmin != 0;
    for (int i : {11, 14, 15, 16, 17})
        mib_subtree_enable(i, hp);
    // With hp_jetadmin on, nothing is done here, because the parameter alone is not enough to open
    // this subtree.
    if (!hp) mib_subtree_enable(SUB_HP_PRINTER, false);
    // An adapter found before the tables were built again keeps its rows shown.
    mib_wifi_rows_show();
    snmp_update_ip_index_oid();
}

// Depends on the device's own address at the time of the call, so it has to be called again
// whenever that address changes.
void snmp_update_ip_index_oid() {
    SnmpOid oid;
    char dotted[64];
    Ipv4Settings own = ip_settings();
    const uint8_t* a = own.address;
    snprintf(dotted, sizeof dotted, "1.3.6.1.2.1.4.20.1.2.%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    oid.length = static_cast<uint8_t>(mib_oid_from_text(dotted, oid.content, SNMP_OID_MAX));
    mib_set_ip_index_oid(oid);
}
