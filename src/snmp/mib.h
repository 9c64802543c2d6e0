// The MIB registry: one sorted list of subtrees, each either a sorted table of variables
// served by the generic operations or a subtree with operations of its own. The only way other
// subsystems read or write a MIB variable is mib_get, mib_getnext and mib_set.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codecs/ber.h"

// Access of a variable.
enum MibAccess : uint8_t {
    MIB_HIDDEN = 0,
    MIB_READ_ONLY = 1,
    MIB_READ_WRITE = 3,
    MIB_WRITE_ONLY = 4, // settable, hidden from get and get-next
};

constexpr size_t MIB_SUBOID_MAX = 6;
constexpr size_t MIB_OID_MAX = 14;

// One variable. Text variables (type SNMP_T_TEXT) point at the char* that holds the text.
struct MibVar {
    void* value;
    const char* name; // parameter or object name, or null
    uint8_t type;
    uint8_t access;
    uint16_t size;
    uint8_t handler; // index into the handler table, 0 = plain value
    uint8_t sub_length;
    uint8_t sub[MIB_SUBOID_MAX];
};

struct MibEntry;
// (request OID, entry, value, port index) -> SNMP error status.
using MibOperation = int (*)(SnmpOid* oid, MibEntry* entry, SnmpValue* value, int port);

struct MibOps {
    MibOperation get;
    MibOperation set;
    MibOperation getnext;
};

struct MibEntry {
    MibVar* variables;
    uint32_t count;
    const MibOps* ops;
    uint8_t enabled;
    uint8_t oid_length;
    uint8_t oid[MIB_OID_MAX];
};

// Subtrees of the registry, in its order.
enum MibSubtree : int {
    MIB_SYSTEM = 0,
    MIB_INTERFACES = 1,
    MIB_AT = 2,
    MIB_IP = 3,
    MIB_ICMP = 4,
    MIB_TCP = 5,
    MIB_UDP = 6,
    MIB_TRANSMISSION = 7,
    MIB_SNMP = 8,
    MIB_HOST_RESOURCES = 9,
    MIB_PRINTER = 10,
    MIB_PRIVATE = 22,
    MIB_PRINTER_SUBSET = 23,
    MIB_SUBTREE_COUNT = 35,
};

extern const MibOps g_mib_generic_ops;
extern const MibOps g_mib_readonly_ops; // generic get and get-next, set readOnly

// ---- Registry -------------------------------------------------------------------------------
MibEntry* mib_entry(int index); // null past the last entry
// A later subsystem fills a subtree with its (sorted) table or gives it operations of its own.
void mib_subtree_fill(int index, MibVar* variables, uint32_t count);
void mib_subtree_set_ops(int index, const MibOps* ops);
void mib_subtree_enable(int index, bool on);

int mib_get(SnmpOid* oid, SnmpValue* value, int port);
int mib_getnext(SnmpOid* oid, SnmpValue* value, int port);
int mib_set(SnmpOid* oid, SnmpValue* value, int port);
void mib_enable_printer_subtrees(int brand_class, bool on);

// ---- Table operations -----------------------------------------------------------------------
int mib_generic_get(SnmpOid* oid, MibEntry* entry, SnmpValue* value, int port);
int mib_generic_set(SnmpOid* oid, MibEntry* entry, SnmpValue* value, int port);
int mib_generic_getnext(SnmpOid* oid, MibEntry* entry, SnmpValue* value, int port);
int mib_set_readonly(SnmpOid* oid, MibEntry* entry, SnmpValue* value, int port);
int mibvar_get_value(MibVar* var, SnmpValue* value);
int mibvar_set_value(MibVar* var, SnmpValue* value);
// The ASN.1 type a variable has on the wire (texts and raw octets are OCTET STRING).
uint8_t mibvar_wire_type(const MibVar* var);
// Whether a set value is of the variable's wire type; a value of another type is a badValue
// that changes nothing.
bool mibvar_takes_value(const MibVar* var, const SnmpValue* value);
int mibvar_compare(const MibVar* a, const MibVar* b);
void mibvar_sort(MibVar* table, uint32_t count);
int mibvar_search(const MibVar* table, uint32_t count, const uint8_t* sub, size_t length);
void mibvar_set_access(const char* name, uint8_t access);
int mib_current_port(); // port index of the request being served (read by handlers)

// ---- Start and hooks ------------------------------------------------------------------------
void snmp_init();
void snmp_update_ip_index_oid();

// ---- OID helpers ----------------------------------------------------------------------------
// Dotted text ("1.3.6.1.2.1.1") into BER content; returns the length, 0 when it does not fit.
size_t mib_oid_from_text(const char* text, uint8_t* out, size_t capacity);
// Sub-identifier compare of two BER contents: <0, 0, >0; a prefix sorts first.
int mib_oid_compare(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len);
