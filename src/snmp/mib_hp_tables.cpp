// Tables of the HP subtrees under 1.3.6.1.4.1.11.2 that management tools of that maker read:
// the status group, the interface counters, the network configuration and the password rows.
// They answer only while hp_jetadmin is on (snmp_init switches them).
#include <cstdio>
#include <cstring>

#include "snmp/mib.h"
#include "snmp/mib_handlers.h"
#include "snmp/mib_tables.h"

namespace {

// Subtree indexes of the registry served here.
enum : int {
    SUB_HP_STATUS = 11,   // 1.3.6.1.4.1.11.2.3.9.1.1
    SUB_HP_COUNTERS = 13, // 1.3.6.1.4.1.11.2.4.1
    SUB_HP_NETWORK = 15,  // 1.3.6.1.4.1.11.2.4.3
    SUB_HP_PASSWORD = 17, // 1.3.6.1.4.1.11.2.15
};

// One row: sub-OID below the subtree (instance included), type, access, handler, text size.
struct HpRow {
    int subtree;
    const char* sub;
    const char* name;
    uint8_t type;
    uint8_t access;
    uint8_t handler;
    uint16_t size;
};

constexpr uint8_t RO = MIB_READ_ONLY;
constexpr uint8_t RW = MIB_READ_WRITE;
constexpr uint8_t I = SNMP_T_INTEGER;
constexpr uint8_t T = SNMP_T_TEXT;

const HpRow kRows[] = {
    {SUB_HP_STATUS, "3.0", "hpStatusDisplay", T, RO, MIB_H_HP_STATUS, 64},
    {SUB_HP_STATUS, "4.0", "hpStatusJobName", T, RO, MIB_H_HP_STATUS, 127},
    {SUB_HP_STATUS, "7.0", "hpStatusDeviceId", T, RO, MIB_H_HP_STATUS, 255},
    {SUB_HP_STATUS, "24.0", "hpStatusDeviceText", T, RO, MIB_H_HP_STATUS, 255},
    {SUB_HP_COUNTERS, "6.0", "hpLinkCode", I, RO, MIB_H_HP_LINK, 4},
    {SUB_HP_NETWORK, "1.2.0", "hpPortStatusText", T, RO, MIB_H_HP_PORT_TEXT, 64},
    {SUB_HP_NETWORK, "7.9.0", "hpConfigCode", I, RW, MIB_H_HP_CONFIG_CODE, 4},
    {SUB_HP_PASSWORD, "1.0", "passwd", T, RW, MIB_H_HP_PASSWD, 16},
    {SUB_HP_PASSWORD, "2.0", "passwd", T, RO, MIB_H_HP_PASSWD, 16},
};
constexpr size_t ROWS = sizeof kRows / sizeof kRows[0];

MibVar g_vars[ROWS];
// Handler rows need a value pointer; texts read through it as a char*.
int32_t g_slot = 0;
char g_text_slot[1];
char* g_text_pointer = g_text_slot;

bool set_sub(MibVar* var, const char* dotted) {
    char text[48];
    snprintf(text, sizeof text, "1.3.%s", dotted);
    uint8_t content[32];
    size_t n = mib_oid_from_text(text, content, sizeof content);
    if (n < 2 || n - 1 > MIB_SUBOID_MAX) return false;
    memcpy(var->sub, content + 1, n - 1);
    var->sub_length = static_cast<uint8_t>(n - 1);
    return true;
}

} // namespace

void mib_hp_tables_build() {
    // The rows of one subtree lie together in kRows, each subtree's rows in OID order.
    size_t i = 0;
    while (i < ROWS) {
        int subtree = kRows[i].subtree;
        size_t first = i;
        for (; i < ROWS && kRows[i].subtree == subtree; ++i) {
            const HpRow& row = kRows[i];
            MibVar& var = g_vars[i];
            var = MibVar{};
            set_sub(&var, row.sub);
            var.name = row.name;
            var.type = row.type;
            var.access = row.access;
            var.handler = row.handler;
            var.size = row.size;
            var.value = row.type == T ? static_cast<void*>(&g_text_pointer) : &g_slot;
        }
        mibvar_sort(g_vars + first, static_cast<uint32_t>(i - first));
        mib_subtree_fill(subtree, g_vars + first, static_cast<uint32_t>(i - first));
    }
}
