// The registry of subtrees and the three operations that walk it.
#include <cstring>

#include "kernel/kernel.h"
#include "params/params.h"
#include "snmp/mib.h"
#include "snmp/mib_tables.h"

namespace {

// Routes each SNMP request to the subtree that holds its OID. build_registry turns the text table
// into encoded entries on first use and works out a numeric walk order; other code then attaches
// variables, replaces operations or switches entries on and off by index. mib_get and mib_set take
// the first enabled entry that matches, in index order, while mib_getnext follows the walk order
// and moves on when a subtree has nothing further. Reading and writing the values is left to each
// entry's ops.
struct SubtreeRow {
    const char* oid;
    bool enabled;
};

// The registry by index; get-next walks it in numeric OID order. Entries without a table
// answer noSuchName until a subsystem fills them.
const SubtreeRow kSubtrees[MIB_SUBTREE_COUNT] = {
    {"1.3.6.1.2.1.1", true},
    {"1.3.6.1.2.1.2", true},
    {"1.3.6.1.2.1.3", true},
    {"1.3.6.1.2.1.4", true},
    {"1.3.6.1.2.1.5", true},
    {"1.3.6.1.2.1.6", true},
    {"1.3.6.1.2.1.7", true},
    {"1.3.6.1.2.1.10", true},
    {"1.3.6.1.2.1.11", true},
    {"1.3.6.1.2.1.25", true},
    {"1.3.6.1.2.1.43", true},
    {"1.3.6.1.4.1.11.2.3.9.1.1", true},
    {"1.3.6.1.4.1.11.2.3.9.4.2", false},
    {"1.3.6.1.4.1.11.2.4.1", true},
    {"1.3.6.1.4.1.11.2.4.2", false},
    {"1.3.6.1.4.1.11.2.4.3", true},
    {"1.3.6.1.4.1.11.2.13", true},
    {"1.3.6.1.4.1.11.2.15", true},
    {"1.3.6.1.4.1.683.1", true},
    {"1.3.6.1.4.1.683.2", true},
    {"1.3.6.1.4.1.683.4", true},
    {"1.3.6.1.4.1.683.6", true},
    {"1.3.6.1.4.1.9157.2", true},
    {"1.3.6.1.4.1.9157.3", false},
    {"1.3.6.1.4.1.9157.4", false},
    {"1.3.6.1.4.1.1248.1.1", false},
    {"1.3.6.1.4.1.1248.1.2.2", false},
    {"1.3.6.1.4.1.9683.43", true},
    {"1.3.6.1.4.1.2001.1.1.1.1", false},
    {"1.3.6.1.4.1.2001.1.2.683", false},
    {"1.3.6.1.4.1.2699.1.2.1.1", true},
    {"1.3.6.1.4.1.2699.1.2.1.2.1", true},
    {"1.3.6.1.4.1.2699.1.2.1.3.1", true},
    {"1.3.6.1.4.1.47209", false},
    {"1.3.6.1.4.1.38657.1", false},
};

// The registry itself, plus the ending entry of OID length 0.
MibEntry g_registry[MIB_SUBTREE_COUNT + 1];
bool g_registry_built = false;
// The walk order: registry indexes by numeric OID order.
int g_walk_order[MIB_SUBTREE_COUNT];

// mib_entry and the three operations call this first, so the entries exist before one is filled or
// switched. It must run once: a second run would clear the variables, ops and enabled settings
// made since.
void build_registry() {
    if (g_registry_built) return;
    g_registry_built = true;
    for (int i = 0; i < MIB_SUBTREE_COUNT; ++i) {
        MibEntry& e = g_registry[i];
        e.variables = nullptr;
        e.count = 0;
        e.ops = &g_mib_generic_ops;
        e.enabled = kSubtrees[i].enabled ? 1 : 0;
        e.oid_length =
            static_cast<uint8_t>(mib_oid_from_text(kSubtrees[i].oid, e.oid, MIB_OID_MAX));
    }
    g_registry[MIB_SUBTREE_COUNT] = MibEntry{};
    // Insertion sort: the first i places of g_walk_order are already in order, and later OIDs move
    // one place right to make room. Entry 25 (enterprise 1248) moves the three 9157 entries up and
    // lands in place 22.
    for (int i = 0; i < MIB_SUBTREE_COUNT; ++i) {
        int j = i;
        for (; j > 0; --j) {
            const MibEntry& prev = g_registry[g_walk_order[j - 1]];
            if (mib_oid_compare(prev.oid, prev.oid_length, g_registry[i].oid,
                                g_registry[i].oid_length) < 0)
                break;
            g_walk_order[j] = g_walk_order[j - 1];
        }
        g_walk_order[j] = i;
    }
}

// Per-task re-entry guards: a forwarded request that comes back on the same task stops here.
constexpr int GUARD_SLOTS = 130;
// Active mib_get calls per task. One nested call is let through and a third level is refused,
// whereas get-next below allows no nesting.
uint8_t g_get_depth[GUARD_SLOTS];
uint8_t g_getnext_busy[GUARD_SLOTS];

int guard_slot() {
    int id = task_current_id() + 1; // the kernel context (-1) takes slot 0
    // Task ids 0 to 128 map to slots 1 to 129; ids outside the range share the last slot.
    return id >= 0 && id < GUARD_SLOTS ? id : GUARD_SLOTS - 1;
}

// Comparing bytes is enough, since an encoded sub-identifier ends at a byte with the top bit
// clear, so the entry's OID cannot end in the middle of one. An OID equal to the entry's counts as
// inside.
bool is_prefix(const MibEntry& e, const SnmpOid* oid) {
    return oid->length >= e.oid_length && memcmp(oid->content, e.oid, e.oid_length) == 0;
}

// ipAdEntIfIndex of the own address, kept by snmp_update_ip_index_oid.
SnmpOid g_ip_index_oid;

} // namespace

// Keeps a copy. A length of 0 switches off the fallback in mib_get.
void mib_set_ip_index_oid(const SnmpOid& oid) {
    g_ip_index_oid = oid;
}

// The address of an entry never changes, so callers may compare entries by pointer. The ending
// entry cannot be reached here.
MibEntry* mib_entry(int index) {
    build_registry();
    if (index < 0 || index >= MIB_SUBTREE_COUNT) return nullptr;
    return &g_registry[index];
}

// Stores the pointer, so the array must outlive its registration. An index out of range is
// ignored, and the enabled flag stays as it was.
void mib_subtree_fill(int index, MibVar* variables, uint32_t count) {
    MibEntry* e = mib_entry(index);
    if (!e) return;
    e->variables = variables;
    e->count = count;
}

void mib_subtree_set_ops(int index, const MibOps* ops) {
    if (MibEntry* e = mib_entry(index)) e->ops = ops;
}

void mib_subtree_enable(int index, bool on) {
    if (MibEntry* e = mib_entry(index)) e->enabled = on ? 1 : 0;
}

int mib_get(SnmpOid* oid, SnmpValue* value, int port) {
    build_registry();
    int slot = guard_slot();
    if (g_get_depth[slot] >= 2) return SNMP_NO_SUCH_NAME;
    ++g_get_depth[slot];
    int status = SNMP_NO_SUCH_NAME;
    for (int i = 0; i < MIB_SUBTREE_COUNT; ++i) {
        MibEntry& e = g_registry[i];
        if (!e.enabled || !is_prefix(e, oid)) continue;
        status = e.ops->get(oid, &e, value, port);
        // The fallback applies after the IP subtree itself found nothing, and needs an exact match
        // with the stored OID; it then answers the integer 1.
        if (i == MIB_IP && status == SNMP_NO_SUCH_NAME && g_ip_index_oid.length &&
            oid->length == g_ip_index_oid.length &&
            memcmp(oid->content, g_ip_index_oid.content, oid->length) == 0) {
            value->type = SNMP_T_INTEGER;
            value->length = 4;
            value->integer = 1;
            status = SNMP_NO_ERROR;
        }
        break;
    }
    // Each path after the increment must come through here, or the task would lose one level for
    // good.
    --g_get_depth[slot];
    return status;
}

int mib_set(SnmpOid* oid, SnmpValue* value, int port) {
    build_registry();
    for (int i = 0; i < MIB_SUBTREE_COUNT; ++i) {
        MibEntry& e = g_registry[i];
        size_t n = oid->length < e.oid_length ? oid->length : e.oid_length;
        if (!e.enabled || memcmp(oid->content, e.oid, n) != 0) continue;
        // The first match ends the search, even when its set reports an error.
        return e.ops->set(oid, &e, value, port);
    }
    return SNMP_NO_SUCH_NAME;
}

// For a request below 1.3.6.1.2.1.7, the earlier subtrees are skipped and that one gets the OID
// unchanged. If it has no successor, the OID is moved to the start of the next enabled subtree,
// 1.3.6.1.2.1.10, and asked there. The caller's oid can therefore have changed even when the
// result is noSuchName.
int mib_getnext(SnmpOid* oid, SnmpValue* value, int port) {
    build_registry();
    int slot = guard_slot();
    if (g_getnext_busy[slot]) return SNMP_NO_SUCH_NAME;
    g_getnext_busy[slot] = 1;
    int status = SNMP_NO_SUCH_NAME;
    for (int w = 0; w < MIB_SUBTREE_COUNT && status == SNMP_NO_SUCH_NAME; ++w) {
        MibEntry& e = g_registry[g_walk_order[w]];
        if (!e.enabled) continue;
        int c = mib_oid_compare(oid->content, oid->length, e.oid, e.oid_length);
        bool request_is_prefix =
            oid->length < e.oid_length && memcmp(oid->content, e.oid, oid->length) == 0;
        if (c > 0 && !is_prefix(e, oid)) continue; // the request lies past this subtree
        if (c < 0 || request_is_prefix) {
            oid->length = e.oid_length;
            memcpy(oid->content, e.oid, e.oid_length);
        }
        status = e.ops->getnext(oid, &e, value, port);
    }
    g_getnext_busy[slot] = 0;
    return status;
}

// The plain numbers are positions in kSubtrees, so rows there must not be reordered without
// changing them here. Other brand classes change nothing.
void mib_enable_printer_subtrees(int brand_class, bool on) {
    switch (brand_class) {
    case 1: // the printer answers Host Resources and the Printer MIB itself
        // Classes 1 and 10 use the same two subtrees with different ops, so each sets its own when
        // switching on. Switching off can leave them, as a disabled entry's ops are not called.
        if (on) mib_subtree_set_ops(MIB_HOST_RESOURCES, &g_mib_printer_relative_ops);
        if (on) mib_subtree_set_ops(MIB_PRINTER, &g_mib_printer_relative_ops);
        mib_subtree_enable(MIB_HOST_RESOURCES, on);
        mib_subtree_enable(MIB_PRINTER, on);
        mib_subtree_enable(12, on && g_params.hp_jetadmin);
        break;
    case 3:
        mib_subtree_enable(25, on);
        mib_subtree_enable(26, true);
        break;
    case 5:
        if (on) mib_subtree_set_ops(34, &g_mib_printer_first_ops);
        mib_subtree_enable(34, on);
        break;
    case 9:
        if (on) mib_subtree_set_ops(33, &g_mib_printer_first_ops);
        mib_subtree_enable(33, on);
        break;
    case 10:
        if (on) mib_subtree_set_ops(MIB_HOST_RESOURCES, &g_mib_generic_ops);
        if (on) mib_subtree_set_ops(MIB_PRINTER, &g_mib_generic_ops);
        mib_subtree_enable(MIB_HOST_RESOURCES, on);
        mib_subtree_enable(MIB_PRINTER, on);
        mib_subtree_enable(MIB_PRINTER_SUBSET, on);
        if (on) mib_subtree_set_ops(24, &g_mib_printer_first_ops);
        mib_subtree_enable(24, on);
        break;
    default:
        break;
    }
}
