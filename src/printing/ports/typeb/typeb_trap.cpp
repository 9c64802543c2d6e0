// The printer's SNMP traps on the trap channel: a bounded decoder of the SNMPv1 trap message
// and the table that says what each binding asks of the device.
#include <cstdlib>
#include <cstring>
#include <new>

#include "printing/ports/typeb/typeb_port.h"

EventList g_typeb_panel_request;

namespace {

constexpr uint8_t TAG_SEQUENCE = 0x30;
// In SNMPv1, generic trap 6 is enterpriseSpecific: the specific number then tells which trap it
// is.
constexpr uint32_t GENERIC_ENTERPRISE = 6;
constexpr uint32_t SPECIFIC_PANEL = 5;

// A reader over received bytes that never steps past them.
struct Cursor {
    const uint8_t* at;
    const uint8_t* end;
    // Needs `at` never to pass `end`, or the difference would wrap to a huge size. The functions
    // below check a field's length before they move a cursor.
    size_t left() const { return size_t(end - at); }
};

// Enters a field of the tag: the cursor is its content; `rest` goes on after it.
bool enter(Cursor* c, uint8_t tag, Cursor* rest) {
    if (c->left() < 2 || c->at[0] != tag) return false;
    uint32_t length = 0;
    size_t n = ber_decode_length(c->at + 1, c->left() - 1, &length);
    // The announced length is compared with what is left before it is added to a pointer, so an
    // oversized field is refused without forming an address outside the buffer.
    if (n == 0 || length > c->left() - 1 - n) return false;
    const uint8_t* content = c->at + 1 + n;
    // `rest` has to be set before the cursor is narrowed, because it needs the old end.
    if (rest) *rest = Cursor{content + length, c->end};
    *c = Cursor{content, content + length};
    return true;
}

// Skips one whole field of any tag.
bool skip(Cursor* c) {
    if (c->left() < 2) return false;
    uint32_t length = 0;
    size_t n = ber_decode_length(c->at + 1, c->left() - 1, &length);
    if (n == 0 || length > c->left() - 1 - n) return false;
    c->at += 1 + n + length;
    return true;
}

// The cursor moves only on success, so a false leaves it at the field that did not fit.
bool take_integer(Cursor* c, uint8_t tag, uint32_t* value) {
    if (c->left() < 2 || c->at[0] != tag) return false;
    size_t n = ber_decode_integer(c->at, c->left(), value, nullptr);
    if (n == 0 || n > c->left()) return false;
    c->at += n;
    return true;
}

// Takes the cursor by value, so the caller's position does not change. The binding is a sequence
// of an OID and a value: `name` narrows to the OID's content, and `after` starts at the value.
bool take_binding(Cursor c, TypeBTrapBinding* binding) {
    if (!enter(&c, TAG_SEQUENCE, nullptr)) return false;
    Cursor name = c;
    Cursor after;
    if (!enter(&name, SNMP_T_OID, &after)) return false;
    // The upper limit guards both the copy into the fixed array and the narrowing of the length to
    // one byte.
    if (name.left() < 1 || name.left() > SNMP_OID_MAX) return false;
    binding->oid.length = uint8_t(name.left());
    memcpy(binding->oid.content, name.at, name.left());
    if (after.left() == 0) return false;
    return ber_decode_value(after.at, after.left(), &binding->value) != 0;
}

// Whether the OID begins with the prefix (both stored BER contents).
bool has_prefix(const SnmpOid& oid, const SnmpOid& prefix) {
    // The length test comes first so that memcmp stays within the stored OID. Comparing bytes
    // respects whole arcs, since the last byte of an encoded arc has its top bit clear: a prefix
    // ending in 5 does not match 50.
    return oid.length >= prefix.length && memcmp(oid.content, prefix.content, prefix.length) == 0;
}

struct PanelRow {
    const char* prefix;
    int action;
};
// Longest prefix first: the first row that matches decides.
const PanelRow kPanelRows[] = {
    {"1.3.6.1.4.1.1248.1.3.2.1.5.1.3.0", PANEL_ADDRESS},
    {"1.3.6.1.4.1.1248.1.3.2.1.5.1.2.0", PANEL_ADDRESS_MODE},
    {"1.3.6.1.4.1.1248.1.3.2.1.5.1.4.0", PANEL_MASK},
    {"1.3.6.1.4.1.1248.1.3.2.1.5.1.5.0", PANEL_GATEWAY},
    {"1.3.6.1.4.1.1248.1.3.2.1.5.2.2.0", PANEL_NONE},
    {"1.3.6.1.4.1.1248.1.3.2.1.5.3.2.0", PANEL_NONE},
    {"1.3.6.1.4.1.1248.1.3.2.1.5", PANEL_STATUS_PAGE},
    {"1.3.6.1.4.1.1248.1.3.2.1.2.2", PANEL_PRINT_GRANT},
    {"1.3.6.1.2.1.43.18.2", PANEL_NONE},
};

} // namespace

// Turns dotted text into the BER content that received OIDs are stored as, so the two can be
// compared byte by byte. On false the output may be partly written and must not be used.
bool typeb_oid(const char* dotted, SnmpOid* oid) {
    uint32_t arcs[64];
    size_t count = 0;
    const char* p = dotted;
    while (*p && count < 64) {
        char* end = nullptr;
        unsigned long v = strtoul(p, &end, 10);
        // No digits at this place, as in "1..3", makes the whole text invalid.
        if (end == p || v > 0xFFFFFFFFul) return false;
        arcs[count++] = uint32_t(v);
        if (*end == '\0') break;
        if (*end != '.') return false;
        p = end + 1;
    }
    if (count < 2 || arcs[0] > 2) return false;
    size_t n = 0;
    uint8_t tmp[8];
    // BER packs the first two arcs into one number, 40 times the first plus the second: 1.3
    // becomes 43, the byte 0x2B.
    size_t first = ber_subid_groups(arcs[0] * 40 + arcs[1], tmp);
    if (first == 0) return false;
    memcpy(oid->content, tmp, first);
    n = first;
    for (size_t k = 2; k < count; ++k) {
        size_t w = ber_subid_groups(arcs[k], tmp);
        // Checked before each copy, so the content never outgrows its array.
        if (w == 0 || n + w > SNMP_OID_MAX) return false;
        memcpy(oid->content + n, tmp, w);
        n += w;
    }
    oid->tag = SNMP_T_OID;
    oid->length = uint8_t(n);
    return true;
}

// Walks the message in its fixed field order and hands each binding to `each` as soon as it is
// decoded. A false can therefore come after some bindings were already delivered; a caller that
// needs the whole message must hold back its actions until the return.
bool typeb_trap_decode(const uint8_t* bytes, size_t n, TypeBTrap* trap,
                       void (*each)(const TypeBTrap*, int, const TypeBTrapBinding*, void*),
                       void* data) {
    *trap = TypeBTrap{};
    if (!bytes) return false;
    Cursor c{bytes, bytes + n};
    uint32_t ignored = 0;
    if (!enter(&c, TAG_SEQUENCE, nullptr)) return false;
    if (!take_integer(&c, SNMP_T_INTEGER, &ignored) || !skip(&c))
        return false; // version, community
    if (!enter(&c, SNMP_PDU_TRAP, nullptr)) return false;
    // skip takes any tag, so the expected one is tested first.
    if (c.left() < 1 || c.at[0] != SNMP_T_OID || !skip(&c)) return false; // enterprise
    if (c.left() < 1 || c.at[0] != SNMP_T_IPADDR || !skip(&c)) return false;
    if (!take_integer(&c, SNMP_T_INTEGER, &trap->generic)) return false;
    if (!take_integer(&c, SNMP_T_INTEGER, &trap->specific)) return false;
    if (!take_integer(&c, SNMP_T_TIMETICKS, &ignored)) return false;
    if (!enter(&c, TAG_SEQUENCE, nullptr)) return false;
    while (c.left() > 0) {
        Cursor one = c;
        if (!skip(&c)) return false;
        // Limits the copy to this one binding, so its inner fields cannot reach into the next.
        one.end = c.at;
        auto* binding = new (std::nothrow) TypeBTrapBinding();
        if (!binding) return false;
        bool ok = take_binding(one, binding);
        // `trap->bindings` is still the index of this binding, counted from 0, as it is raised
        // only afterwards. With a null `each` the message is just checked and its bindings
        // counted.
        if (ok && each) each(trap, trap->bindings, binding, data);
        // The binding lives only during the callback, which must copy what it wants to keep.
        delete binding;
        if (!ok) return false;
        trap->bindings += 1;
    }
    return true;
}

// `index` is the position passed to the decoder's callback. A binding that matches no row asks for
// nothing.
int typeb_panel_action(const TypeBTrap* trap, int index, const TypeBTrapBinding* binding) {
    for (const PanelRow& row : kPanelRows) {
        SnmpOid prefix;
        if (!typeb_oid(row.prefix, &prefix) || !has_prefix(binding->oid, prefix)) continue;
        // These rows decide by the OID alone, whatever the trap's kind or the binding's position.
        if (row.action != PANEL_STATUS_PAGE) return row.action;
        // The status page: the first binding of an enterprise trap of the panel's kind.
        bool page =
            index == 0 && trap->generic == GENERIC_ENTERPRISE && trap->specific == SPECIFIC_PANEL;
        return page ? PANEL_STATUS_PAGE : PANEL_NONE;
    }
    return PANEL_NONE;
}
