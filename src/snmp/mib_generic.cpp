// Generic table operations: search, order, get, set and get-next of table variables.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/ipconfig/ipconfig.h"
#include "printing/ports/ports.h"
#include "snmp/mib.h"
#include "snmp/mib_answer.h"
#include "snmp/mib_handlers.h"

// Serves get, set and get-next on tables of variables that must be sorted by sub-OID, since rows
// are found by binary search on what follows the subtree's prefix. A get asks port_epson_mib
// first, then the row's handler or the memory behind its value pointer. A set goes to the handler,
// to the parameter store for a named row, or straight to memory. The operations record the port in
// g_current_port before they touch a row, because handlers receive no port argument and can learn
// it only through mib_current_port. The second table differs only in refusing sets.
const MibOps g_mib_generic_ops = {mib_generic_get, mib_generic_set, mib_generic_getnext};
const MibOps g_mib_readonly_ops = {mib_generic_get, mib_set_readonly, mib_generic_getnext};

namespace {

int g_current_port = 0;

// Get and get-next use this test, while a set checks for MIB_HIDDEN alone, so a write-only
// variable can be set although a get answers noSuchName.
bool visible(const MibVar& v) {
    return v.access != MIB_HIDDEN && v.access != MIB_WRITE_ONLY;
}

// Smaller values are zero-extended: a byte of 0xFF reads as 255. The wider sizes are copied with
// memcpy, so the pointer needs no alignment.
uint32_t read_sized(const void* p, uint16_t size, bool* ok) {
    *ok = true;
    switch (size) {
    case 1:
        return *static_cast<const uint8_t*>(p);
    case 2: {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    case 4: {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    default:
        *ok = false;
        return 0;
    }
}

// Keeps only the low bytes that fit: 300 written to a one-byte variable stores 44. An unsupported
// size returns false and leaves the target untouched.
bool write_sized(void* p, uint16_t size, uint32_t v) {
    switch (size) {
    case 1:
        *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v);
        return true;
    case 2: {
        uint16_t s = static_cast<uint16_t>(v);
        memcpy(p, &s, 2);
        return true;
    }
    case 4:
        memcpy(p, &v, 4);
        return true;
    default:
        return false;
    }
}

// The range also admits the type codes lying between counter and TimeTicks, so it depends on their
// numeric order.
bool is_integer_type(uint8_t t) {
    return t == SNMP_T_INTEGER || (t >= SNMP_T_COUNTER && t <= SNMP_T_TIMETICKS) ||
           t == SNMP_T_UNSIGNED;
}

// An index with no registered handler answers genErr rather than falling back to the row's memory.
int call_handler(MibVar* var, SnmpValue* value, int set) {
    MibHandler h = mib_handler(var->handler);
    return h ? h(var, value, set) : SNMP_GEN_ERR;
}

// The text form of a set value for a named variable (see mibvar_set_value).
int set_text_value(MibVar* var, SnmpValue* value) {
    char text[SNMP_VALUE_MAX + 1];
    if (value->length < 0 || value->length >= static_cast<int>(SNMP_VALUE_MAX)) return SNMP_GEN_ERR;
    // An empty value is refused for octets but passes for SNMP_T_TEXT, where it clears the text.
    if (var->type == SNMP_T_OCTETS && value->length == 0) return SNMP_GEN_ERR;
    memcpy(text, value->bytes, static_cast<size_t>(value->length));
    text[value->length] = '\0';
    // The handler comes before any conversion and sees the octets as they were sent.
    if (var->handler) return call_handler(var, value, 1);
    if (var->type == SNMP_T_IPADDR) {
        if (value->length != 4) return SNMP_BAD_VALUE;
        snprintf(text, sizeof text, "%03d.%03d.%03d.%03d", value->bytes[0], value->bytes[1],
                 value->bytes[2], value->bytes[3]);
    } else if (var->type == SNMP_T_RAW_OCTETS) {
        size_t n = 0;
        // Every round needs room for a colon, two digits and the NUL. The bytes 00 1a ff become
        // "00:1a:ff".
        for (int i = 0; i < value->length && n + 3 < sizeof text; ++i)
            n += static_cast<size_t>(
                snprintf(text + n, sizeof text - n, i ? ":%02x" : "%02x", value->bytes[i]));
    }
    if (var->name) {
        // Only ip_addr sent as a four-octet address leaves this path; every other named variable
        // goes to the store as text.
        if (strcmp(var->name, "ip_addr") != 0 || var->type != SNMP_T_IPADDR ||
            value->type != SNMP_T_IPADDR || value->length != 4)
            return mib_store(var->name, text);
        return ip_store_address(value->bytes, IP_BY_SNMP) == 0 ? SNMP_NO_ERROR : SNMP_GEN_ERR;
    }
    if (var->type == SNMP_T_OCTETS || var->type == SNMP_T_TEXT) {
        size_t n = static_cast<size_t>(value->length);
        if (var->type == SNMP_T_TEXT) {
            // Unnamed texts own a fixed buffer of `size` bytes behind their pointer.
            char* dst = *static_cast<char**>(var->value);
            if (!dst || var->size == 0) return SNMP_GEN_ERR;
            // One byte is kept for the NUL: with a size of 16, a 20-byte value is cut to 15.
            if (n >= var->size) n = var->size - 1u;
            memcpy(dst, value->bytes, n);
            dst[n] = '\0';
        } else {
            if (n > var->size) n = var->size;
            memcpy(var->value, value->bytes, n);
        }
        return SNMP_NO_ERROR;
    }
    return SNMP_GEN_ERR;
}

// Position of the first variable whose sub-OID sorts after `sub` (binary search).
uint32_t first_after(const MibEntry* entry, const uint8_t* sub, size_t length) {
    // Rows below lo sort at or before sub, and rows from hi on sort after it. An equal row moves
    // lo past itself, so an exact match yields its successor. With rows 1.0, 2.0 and 4.0, both 2.0
    // and 3.0 give index 2, and 4.0 gives 3, the count, meaning nothing follows.
    uint32_t lo = 0, hi = entry->count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        const MibVar& v = entry->variables[mid];
        if (mib_oid_compare(v.sub, v.sub_length, sub, length) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// A row's value for a request on `port`: an EPSON printer's own answer where it has one.
int row_value(const SnmpOid* oid, MibVar* var, SnmpValue* value, int port) {
    // Any other status from the printer's own answer is dropped and the table row is used instead.
    if (port_epson_mib(oid, value, port) == SNMP_NO_ERROR) return SNMP_NO_ERROR;
    return mibvar_get_value(var, value);
}

} // namespace

int mib_current_port() {
    return g_current_port;
}

// Returns a negative, zero or positive order. Decoding matters because 16383 is encoded FF 7F and
// 16384 is 81 80 00, which a plain byte comparison would put the wrong way round.
int mib_oid_compare(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
    // Sub-identifier by sub-identifier: bytes alone misorder values of different group counts.
    const uint8_t* pa = a;
    const uint8_t* pb = b;
    const uint8_t* ea = a + a_len;
    const uint8_t* eb = b + b_len;
    while (pa < ea && pb < eb) {
        uint32_t va = 0, vb = 0;
        // The starts are saved because the first decode may already have advanced pa when the
        // second one fails.
        const uint8_t* sa = pa;
        const uint8_t* sb = pb;
        if (!ber_next_subid(&pa, ea, &va) || !ber_next_subid(&pb, eb, &vb)) {
            // A malformed tail compares bytewise from where it starts.
            int c = memcmp(sa, sb, std::min(ea - sa, eb - sb));
            return c ? c : (ea - sa) < (eb - sb) ? -1 : (ea - sa) > (eb - sb) ? 1 : 0;
        }
        if (va != vb) return va < vb ? -1 : 1;
    }
    // When one OID is a prefix of the other, the shorter sorts first, so a parent comes before its
    // children.
    if (pa < ea) return 1;
    if (pb < eb) return -1;
    return 0;
}

size_t mib_oid_from_text(const char* text, uint8_t* out, size_t capacity) {
    uint32_t arcs[40];
    size_t count = 0;
    const char* p = text;
    while (*p && count < 40) {
        char* end;
        unsigned long v = strtoul(p, &end, 10);
        if (end == p) return 0;
        arcs[count++] = static_cast<uint32_t>(v);
        p = *end == '.' ? end + 1 : end;
    }
    if (count < 2) return 0;
    // One byte plus 38 arcs of at most five groups is 191 bytes, so encoding can finish before
    // capacity is checked.
    uint8_t tmp[256];
    size_t n = 0;
    tmp[n++] = static_cast<uint8_t>(arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < count; ++i)
        n += ber_subid_groups(arcs[i], tmp + n);
    if (n > capacity) return 0;
    memcpy(out, tmp, n);
    return n;
}

int mibvar_compare(const MibVar* a, const MibVar* b) {
    return mib_oid_compare(a->sub, a->sub_length, b->sub, b->sub_length);
}

void mibvar_sort(MibVar* table, uint32_t count) {
    // Insertion sort: the tables are written in order, so this is one pass in practice.
    for (uint32_t i = 1; i < count; ++i) {
        MibVar v = table[i];
        uint32_t j = i;
        // The strict comparison keeps rows with equal sub-OIDs in their written order.
        while (j > 0 && mibvar_compare(&table[j - 1], &v) > 0) {
            table[j] = table[j - 1];
            --j;
        }
        table[j] = v;
    }
}

int mibvar_search(const MibVar* table, uint32_t count, const uint8_t* sub, size_t length) {
    // Signed bounds let an empty table start with hi at -1, which skips the loop and returns -1.
    int lo = 0, hi = static_cast<int>(count) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = mib_oid_compare(table[mid].sub, table[mid].sub_length, sub, length);
        if (c == 0) return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

void mibvar_set_access(const char* name, uint8_t access) {
    for (int i = 0; i < MIB_SUBTREE_COUNT; ++i) {
        MibEntry* e = mib_entry(i);
        for (uint32_t k = 0; k < e->count; ++k) {
            MibVar& v = e->variables[k];
            // The scan goes on after a match, so all rows sharing the name change together.
            // Unnamed rows cannot be reached this way.
            if (!v.name || strcmp(v.name, name) != 0) continue;
            // A row without a value stays hidden: shown, it would stop every walk with genErr.
            if (v.value || access == MIB_HIDDEN) v.access = access;
        }
    }
}

int mibvar_get_value(MibVar* var, SnmpValue* value) {
    // This comes before the handler is consulted, so a row served by a handler needs a non-null
    // value pointer too.
    if (!var->value) return SNMP_GEN_ERR;
    value->type = var->type;
    switch (var->type) {
    case SNMP_T_RAW_OCTETS:
    case SNMP_T_IPADDR:
    case SNMP_T_OCTETS:
        // The handler finds the type already filled in and may replace it.
        if (var->handler) return call_handler(var, value, 0);
        if (var->size > SNMP_VALUE_MAX) return SNMP_GEN_ERR;
        memcpy(value->bytes, var->value, var->size);
        value->length = static_cast<int16_t>(var->size);
        return SNMP_NO_ERROR;
    case SNMP_T_OID: {
        const SnmpOid* oid = static_cast<const SnmpOid*>(var->value);
        memcpy(value->bytes, oid->content, oid->length);
        value->length = oid->length;
        return SNMP_NO_ERROR;
    }
    case SNMP_T_TEXT: {
        value->type = SNMP_T_OCTETS;
        if (var->handler) return call_handler(var, value, 0);
        // The value points to a char pointer, not to the characters, so replacing the string needs
        // no change to the table. A null string reads as empty.
        const char* text = *static_cast<char* const*>(var->value);
        size_t n = text ? strnlen(text, SNMP_VALUE_MAX) : 0;
        if (n) memcpy(value->bytes, text, n);
        value->length = static_cast<int16_t>(n);
        return SNMP_NO_ERROR;
    }
    default:
        if (!is_integer_type(var->type)) return SNMP_GEN_ERR;
        if (var->handler) return call_handler(var, value, 0);
        bool ok;
        uint32_t v = read_sized(var->value, var->size, &ok);
        if (!ok) return SNMP_GEN_ERR;
        // Signed parameters keep their sign when read from fewer than 4 bytes.
        if (var->type == SNMP_T_INTEGER && var->size == 4) v = static_cast<uint32_t>(v);
        value->integer = v;
        value->length = 4;
        return SNMP_NO_ERROR;
    }
}

int mibvar_set_value(MibVar* var, SnmpValue* value) {
    if (!var->value) return SNMP_GEN_ERR;
    if (var->access == MIB_READ_ONLY) return SNMP_READ_ONLY;
    if (!mibvar_takes_value(var, value)) return SNMP_BAD_VALUE;
    // The branch follows the type of the incoming value, which mibvar_takes_value has just
    // accepted for this variable.
    if (is_integer_type(value->type)) {
        if (var->handler) return call_handler(var, value, 1);
        if (var->name) {
            char text[16];
            // The longest result, "-2147483648", takes 12 bytes with its NUL. The bits 0xFFFFFFFF
            // are stored as "-1".
            snprintf(text, sizeof text, "%d", static_cast<int32_t>(value->integer));
            return mib_store(var->name, text);
        }
        return write_sized(var->value, var->size, value->integer) ? SNMP_NO_ERROR : SNMP_GEN_ERR;
    }
    if (value->type == SNMP_T_OCTETS || value->type == SNMP_T_RAW_OCTETS ||
        value->type == SNMP_T_IPADDR)
        return set_text_value(var, value);
    return SNMP_BAD_VALUE;
}

int mib_generic_get(SnmpOid* oid, MibEntry* entry, SnmpValue* value, int port) {
    int k = mibvar_search(entry->variables, entry->count, oid->content + entry->oid_length,
                          oid->length - entry->oid_length);
    if (k < 0 || !visible(entry->variables[k])) return SNMP_NO_SUCH_NAME;
    g_current_port = port;
    return row_value(oid, &entry->variables[k], value, port);
}

int mib_generic_set(SnmpOid* oid, MibEntry* entry, SnmpValue* value, int port) {
    // The difference below is passed as a size_t, so a shorter OID would wrap to a huge length.
    if (oid->length < entry->oid_length) return SNMP_NO_SUCH_NAME;
    int k = mibvar_search(entry->variables, entry->count, oid->content + entry->oid_length,
                          oid->length - entry->oid_length);
    if (k < 0 || entry->variables[k].access == MIB_HIDDEN) return SNMP_NO_SUCH_NAME;
    g_current_port = port;
    MibVar* var = &entry->variables[k];
    int status = mibvar_set_value(var, value);
    // The value is read back even after a refused set, so it then holds what the variable has now.
    // The status of this read is ignored in favour of the set's own.
    if (var->access != MIB_WRITE_ONLY) mibvar_get_value(var, value);
    return status;
}

int mib_generic_getnext(SnmpOid* oid, MibEntry* entry, SnmpValue* value, int port) {
    if (entry->count == 0) return SNMP_NO_SUCH_NAME;
    uint32_t start = 0;
    if (oid->length > entry->oid_length) {
        int c = mib_oid_compare(oid->content, entry->oid_length, entry->oid, entry->oid_length);
        if (c > 0) return SNMP_NO_SUCH_NAME;
        if (c == 0)
            start = first_after(entry, oid->content + entry->oid_length,
                                oid->length - entry->oid_length);
    } else if (mib_oid_compare(oid->content, oid->length, entry->oid, oid->length) > 0) {
        return SNMP_NO_SUCH_NAME;
    }
    g_current_port = port;
    // A row without a value now (a printer that cannot tell, an alert that is not there, a
    // job row past the jobs) is passed over, so a walk goes on to the rows after it.
    SnmpOid found;
    // The prefix is copied once; each round overwrites only the part behind it, giving row_value
    // the row's full OID.
    memcpy(found.content, entry->oid, entry->oid_length);
    for (; start < entry->count; ++start) {
        MibVar* var = &entry->variables[start];
        if (!visible(*var)) continue;
        memcpy(found.content + entry->oid_length, var->sub, var->sub_length);
        found.length = static_cast<uint8_t>(entry->oid_length + var->sub_length);
        int status = row_value(&found, var, value, port);
        // Other errors, such as genErr, are not skipped: they end the search with the OID set to
        // the failing row.
        if (status == SNMP_NO_SUCH_NAME || status == SNMP_BAD_VALUE) continue;
        *oid = found;
        return status;
    }
    // The request's OID is still unchanged here, because it is replaced only when a row answers.
    return SNMP_NO_SUCH_NAME;
}

// The OID is not looked up, so even a name absent from the table answers readOnly.
int mib_set_readonly(SnmpOid*, MibEntry*, SnmpValue*, int) {
    return SNMP_READ_ONLY;
}
