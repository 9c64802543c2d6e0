// The six MIB-II groups as members (scalar ranges and tables) walked in OID order: get and
// get-next read the kernel (at most once per tick); every set answers readOnly.
#include <cstring>

#include "kernel/kernel.h"
#include "snmp/mib2.h"

namespace {

using ScalarGet = int (*)(uint32_t number, SnmpValue* value);
using TableBuild = void (*)(Mib2Table* table);
using ColumnGet = int (*)(const Mib2Row& row, uint32_t column, SnmpValue* value);

// One member of a group: the scalars first..last (instance n.0), or the table at `first`
// (entry 1, columns as listed).
struct Member {
    // Arcs are counted directly below the group and both ends belong to the member; a table has
    // first equal to last. A group lists its members in ascending order without overlap, because
    // group_getnext takes the first member that yields an answer.
    uint32_t first;
    uint32_t last;
    ScalarGet scalar;
    // Null for scalars, and that is how is_table tells the two kinds apart. The pointer is also
    // the key under which table_of caches the rows.
    TableBuild build;
    ColumnGet column;
    // Ascending, since table_next walks the columns in this order and the answers must come out in
    // OID order.
    const uint8_t* columns;
    uint8_t column_count;
};

struct Group {
    const Member* members;
    int count;
};

// A table instance is first.1.column followed by the index, so three arcs plus the longest index a
// row can hold, 15 in all.
constexpr size_t ARCS_MAX = 3 + MIB2_INDEX_MAX;

int put_int(SnmpValue* value, uint8_t type, uint32_t v) {
    value->type = type;
    value->length = 4;
    value->integer = v;
    return SNMP_NO_ERROR;
}

// There is no check of n against value->bytes, so the caller must keep it small; the longest text
// passed here is a device name of at most 16 bytes.
int put_bytes(SnmpValue* value, uint8_t type, const void* bytes, size_t n) {
    value->type = type;
    value->length = static_cast<int16_t>(n);
    memcpy(value->bytes, bytes, n);
    return SNMP_NO_ERROR;
}

// The address already lies in memory in network order, so its four bytes are copied as they stand,
// without a swap.
int put_ip(SnmpValue* value, uint32_t network_order) {
    return put_bytes(value, SNMP_T_IPADDR, &network_order, 4);
}

// ---- Scalars from the snmp file, by header name -------------------------------------------

int counter_of(const char* section, const char* const* names, uint32_t count, uint32_t number,
               SnmpValue* value, uint8_t type) {
    // Numbers start at 1 while the array starts at 0. A null name marks an arc that is no scalar.
    if (number < 1 || number > count || !names[number - 1]) return SNMP_NO_SUCH_NAME;
    uint32_t v = 0;
    // A counter the running kernel does not print comes back as noSuchName, and group_getnext then
    // steps over it instead of ending the walk.
    int status = proc_snmp_counter(section, names[number - 1], &v);
    return status ? status : put_int(value, type, v);
}

// The position is the arc: InMsgs answers 1, OutMsgs 14 and OutAddrMaskReps 26. Inserting or
// removing a name shifts all the later ones, and the count in icmp_scalar must match.
const char* const kIcmp[] = {
    "InMsgs",          "InErrors",     "InDestUnreachs", "InTimeExcds",      "InParmProbs",
    "InSrcQuenchs",    "InRedirects",  "InEchos",        "InEchoReps",       "InTimestamps",
    "InTimestampReps", "InAddrMasks",  "InAddrMaskReps", "OutMsgs",          "OutErrors",
    "OutDestUnreachs", "OutTimeExcds", "OutParmProbs",   "OutSrcQuenchs",    "OutRedirects",
    "OutEchos",        "OutEchoReps",  "OutTimestamps",  "OutTimestampReps", "OutAddrMasks",
    "OutAddrMaskReps"};

// The null in place 13 stands for the connection table, which is a member of its own; it keeps
// InErrs at 14 and OutRsts at 15.
const char* const kTcp[] = {"RtoAlgorithm", "RtoMin",       "RtoMax",       "MaxConn",
                            "ActiveOpens",  "PassiveOpens", "AttemptFails", "EstabResets",
                            "CurrEstab",    "InSegs",       "OutSegs",      "RetransSegs",
                            nullptr,        "InErrs",       "OutRsts"};

const char* const kUdp[] = {"InDatagrams", "NoPorts", "InErrors", "OutDatagrams"};

const char* const kIp[] = {"Forwarding",   "DefaultTTL",    "InReceives",      "InHdrErrors",
                           "InAddrErrors", "ForwDatagrams", "InUnknownProtos", "InDiscards",
                           "InDelivers",   "OutRequests",   "OutDiscards",     "OutNoRoutes",
                           "ReasmTimeout", "ReasmReqds",    "ReasmOKs",        "ReasmFails",
                           "FragOKs",      "FragFails",     "FragCreates"};

int icmp_scalar(uint32_t n, SnmpValue* value) {
    return counter_of("Icmp", kIcmp, 26, n, value, SNMP_T_COUNTER);
}

int tcp_scalar(uint32_t n, SnmpValue* value) {
    // The first four are settings of the stack and CurrEstab (9) can fall as well as rise, so
    // neither kind may be sent as a counter.
    uint8_t type = n <= 4 ? SNMP_T_INTEGER : n == 9 ? SNMP_T_GAUGE : SNMP_T_COUNTER;
    return counter_of("Tcp", kTcp, 15, n, value, type);
}

int udp_scalar(uint32_t n, SnmpValue* value) {
    return counter_of("Udp", kUdp, 4, n, value, SNMP_T_COUNTER);
}

int ip_scalar(uint32_t n, SnmpValue* value) {
    // Answered before the lookup, because kIp ends at 19 and has no name for this arc.
    if (n == 23) return put_int(value, SNMP_T_COUNTER, 0); // ipRoutingDiscards
    // Forwarding, DefaultTTL and ReasmTimeout are settings rather than counts.
    uint8_t type = n == 1 || n == 2 || n == 13 ? SNMP_T_INTEGER : SNMP_T_COUNTER;
    return counter_of("Ip", kIp, 19, n, value, type);
}

int if_number(uint32_t, SnmpValue* value) {
    // The two header lines are left out, as in mib2_build_interfaces. A file without devices gives
    // the valid answer 0; only a file that cannot be opened gives noSuchName.
    int n = proc_count_lines("dev", 2);
    return n < 0 ? SNMP_NO_SUCH_NAME : put_int(value, SNMP_T_INTEGER, static_cast<uint32_t>(n));
}

// ---- Table columns --------------------------------------------------------------------------

int if_column(const Mib2Row& r, uint32_t c, SnmpValue* value) {
    // Maps columns 10 to 20 to their place in v. The pairs 13/14 and 19/20 are crossed: the row
    // holds errors before discards, the columns ask for discards first, so 13 reads v[7] and 14
    // reads v[6]. The zeros at 12, 15 and 18 are not used, as those columns are answered above the
    // default.
    static const uint8_t kCounter[21] = {0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 4,
                                         5, 0, 7, 6, 0, 8, 9, 0, 11, 10};
    switch (c) {
    case 1:
        return put_int(value, SNMP_T_INTEGER, r.index[0]);
    case 2:
        return put_bytes(value, SNMP_T_OCTETS, r.device, strlen(r.device));
    case 3:
        return put_int(value, SNMP_T_INTEGER, r.v[0]);
    case 4:
        return put_int(value, SNMP_T_INTEGER, r.v[1]);
    case 5:
        return put_int(value, SNMP_T_GAUGE, r.v[3]);
    case 6: {
        static const uint8_t zero[6] = {};
        // An interface without a hardware address, such as the loopback, or one whose ioctl
        // failed, has six zero bytes here and is answered with an empty string.
        bool none = memcmp(r.hw, zero, 6) == 0;
        return put_bytes(value, SNMP_T_OCTETS, r.hw, none ? 0 : 6);
    }
    // Both status columns come from the one up flag of the interface, 1 for up and 2 for down, so
    // they cannot differ.
    case 7:
    case 8:
        return put_int(value, SNMP_T_INTEGER, r.v[2]);
    case 9:
        return put_int(value, SNMP_T_TIMETICKS, 0);
    case 12:
    case 15:
    case 18:
        return put_int(value, SNMP_T_COUNTER, 0);
    default:
        if (c > 20) return SNMP_NO_SUCH_NAME;
        return put_int(value, SNMP_T_COUNTER, r.v[kCounter[c]]);
    }
}

// Serves the at table and the net-to-media table alike. Column 4 is reached only through the
// latter, since kAtColumns ends at 3.
int at_column(const Mib2Row& r, uint32_t c, SnmpValue* value) {
    switch (c) {
    case 1:
        return put_int(value, SNMP_T_INTEGER, r.v[0]);
    case 2:
        return put_bytes(value, SNMP_T_OCTETS, r.hw, 6);
    case 3:
        return put_ip(value, r.v[1]);
    case 4:
        return put_int(value, SNMP_T_INTEGER, r.v[2]);
    default:
        return SNMP_NO_SUCH_NAME;
    }
}

int addr_column(const Mib2Row& r, uint32_t c, SnmpValue* value) {
    switch (c) {
    case 1:
        return put_ip(value, r.v[0]);
    case 2:
        return put_int(value, SNMP_T_INTEGER, r.v[1]);
    case 3:
        return put_ip(value, r.v[2]);
    case 4:
        // v[3] is in network order, so byte 3 in memory is the last octet on a host of either byte
        // order. A broadcast address ending in 255 gives 1; a missing one is stored as 0 and gives
        // 0.
        return put_int(value, SNMP_T_INTEGER, reinterpret_cast<const uint8_t*>(&r.v[3])[3] & 1);
    default:
        return SNMP_NO_SUCH_NAME;
    }
}

int route_column(const Mib2Row& r, uint32_t c, SnmpValue* value) {
    uint32_t flags = r.v[2];
    switch (c) {
    case 1:
        return put_ip(value, r.v[0]);
    case 2:
        return put_int(value, SNMP_T_INTEGER, r.v[1]);
    case 3:
        return put_int(value, SNMP_T_INTEGER, flags & 0x2 ? 1 : 0);
    case 7:
        return put_ip(value, r.v[3]);
    case 8:
        // Bit 0 decides first: flags 0 give 2 whatever else is set, flags 1 give 3 and flags 3
        // give 4.
        return put_int(value, SNMP_T_INTEGER, !(flags & 0x1) ? 2 : (flags & 0x2) ? 4 : 3);
    case 9:
        return put_int(value, SNMP_T_INTEGER, flags & 0x10 ? 4 : 2);
    case 11:
        return put_ip(value, r.v[4]);
    case 13: {
        // One zero byte is the BER content of the OID 0.0.
        static const uint8_t null_oid[1] = {0};
        return put_bytes(value, SNMP_T_OID, null_oid, 1);
    }
    default:
        return SNMP_NO_SUCH_NAME;
    }
}

int tcp_column(const Mib2Row& r, uint32_t c, SnmpValue* value) {
    switch (c) {
    case 1:
        return put_int(value, SNMP_T_INTEGER, r.v[0]);
    case 2:
        return put_ip(value, r.v[1]);
    case 3:
        return put_int(value, SNMP_T_INTEGER, r.v[2]);
    case 4:
        return put_ip(value, r.v[3]);
    case 5:
        return put_int(value, SNMP_T_INTEGER, r.v[4]);
    default:
        return SNMP_NO_SUCH_NAME;
    }
}

int udp_column(const Mib2Row& r, uint32_t c, SnmpValue* value) {
    // UDP rows have the layout of the TCP rows, whose column 1 is the state; shifting by one makes
    // column 1 the local address and 2 the local port.
    return c == 1 || c == 2 ? tcp_column(r, c + 1, value) : SNMP_NO_SUCH_NAME;
}

// A function of its own for each table, not just a shorthand: table_of tells tables apart by the
// function's address. The two ARP tables differ in their index (this one has an extra arc 1), so
// they must not share a cache slot.
void build_at(Mib2Table* t) {
    mib2_build_arp(t, true);
}
void build_net_to_media(Mib2Table* t) {
    mib2_build_arp(t, false);
}
void build_tcp(Mib2Table* t) {
    mib2_build_sockets(t, "tcp", true);
}
void build_udp(Mib2Table* t) {
    mib2_build_sockets(t, "udp", false);
}

const uint8_t kIfColumns[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                              11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
const uint8_t kAtColumns[] = {1, 2, 3};
const uint8_t kAddrColumns[] = {1, 2, 3, 4};
// The gaps are columns route_column does not serve; a column added there is reached only once it
// is listed here too.
const uint8_t kRouteColumns[] = {1, 2, 3, 7, 8, 9, 11, 13};
const uint8_t kMediaColumns[] = {1, 2, 3, 4};
const uint8_t kTcpColumns[] = {1, 2, 3, 4, 5};
const uint8_t kUdpColumns[] = {1, 2};

// sizeof gives the number of columns only because each one is a single byte.
#define TABLE(n, build, column, cols)                                                              \
    { n, n, nullptr, build, column, cols, sizeof cols }
const Member kIf[] = {{1, 1, if_number, nullptr, nullptr, nullptr, 0},
                      TABLE(2, mib2_build_interfaces, if_column, kIfColumns)};
const Member kAt[] = {TABLE(1, build_at, at_column, kAtColumns)};
const Member kIpGroup[] = {{1, 19, ip_scalar, nullptr, nullptr, nullptr, 0},
                           TABLE(20, mib2_build_addresses, addr_column, kAddrColumns),
                           TABLE(21, mib2_build_routes, route_column, kRouteColumns),
                           TABLE(22, build_net_to_media, at_column, kMediaColumns),
                           {23, 23, ip_scalar, nullptr, nullptr, nullptr, 0}};
const Member kIcmpGroup[] = {{1, 26, icmp_scalar, nullptr, nullptr, nullptr, 0}};
// The table sits between two scalar ranges so that a walk goes from 12.0 through the connections
// to 14.0.
const Member kTcpGroup[] = {{1, 12, tcp_scalar, nullptr, nullptr, nullptr, 0},
                            TABLE(13, build_tcp, tcp_column, kTcpColumns),
                            {14, 15, tcp_scalar, nullptr, nullptr, nullptr, 0}};
const Member kUdpGroup[] = {{1, 4, udp_scalar, nullptr, nullptr, nullptr, 0},
                            TABLE(5, build_udp, udp_column, kUdpColumns)};
#undef TABLE

// ---- OID arcs below the group -----------------------------------------------------------

size_t arcs_below(const SnmpOid* oid, const MibEntry* e, uint32_t* arcs, bool* truncated) {
    // The prefix is skipped by its length and not compared, so the OID must already be known to
    // lie in this subtree. One that ends with the prefix yields no arcs.
    const uint8_t* p = oid->content + e->oid_length;
    const uint8_t* end = oid->content + oid->length;
    size_t n = 0;
    *truncated = false;
    while (p < end) {
        // Reading stops at a full array or at a sub-identifier that cannot be decoded; the arcs
        // before it stay counted.
        if (n == ARCS_MAX || !ber_next_subid(&p, end, &arcs[n])) {
            *truncated = true;
            break;
        }
        ++n;
    }
    return n;
}

bool set_oid(SnmpOid* oid, const MibEntry* e, const uint32_t* arcs, size_t n) {
    // Built aside and copied at the end, so that an answer which does not fit leaves the caller's
    // OID as it was.
    uint8_t content[SNMP_OID_MAX];
    size_t length = e->oid_length;
    memcpy(content, e->oid, length);
    for (size_t i = 0; i < n; ++i) {
        // A 32-bit arc takes up to five groups of seven bits. The room is asked for before the
        // real size is known, so a short arc near the limit is refused as well.
        if (length + 5 > SNMP_OID_MAX) return false;
        length += ber_subid_groups(arcs[i], content + length);
    }
    memcpy(oid->content, content, length);
    oid->length = static_cast<uint8_t>(length);
    return true;
}

// A get-next that continues a walk inside a table takes the rows the walk began with while they
// are this young: a walk then sees one consistent table, and reads the kernel file once instead
// of once per tick (the socket files cost the kernel a pass over all its connections).
constexpr Ticks WALK_SNAPSHOT_TICKS = TICKS_PER_SECOND;

// Built and sorted tables, one per builder: a walk takes one row per request.
struct CachedTable {
    TableBuild build;
    Mib2Table table;
    Ticks tick;
    // Cleared by a flush, which leaves the rows and the slot's builder in place.
    bool valid;
};
CachedTable g_tables[8];

// The table of `build`, read in this tick; when `continuing` a walk, one read since
// WALK_SNAPSHOT_TICKS will do.
const Mib2Table& table_of(TableBuild build, bool continuing = false) {
    // Seven builders, eight slots: a builder keeps the slot it took first.
    CachedTable* slot = nullptr;
    for (CachedTable& c : g_tables) {
        if (c.build == build) {
            slot = &c;
            break;
        }
        if (!slot && !c.build) slot = &c;
    }
    Ticks now = clock_ticks();
    Ticks age = now - slot->tick;
    bool fresh = age == 0 || (continuing && age > 0 && age < WALK_SNAPSHOT_TICKS);
    // A slot claimed just now has no rows and a tick of 0, so its age alone proves nothing; the
    // builder and the valid flag must agree too.
    if (slot->build == build && slot->valid && fresh) return slot->table;
    // The builders overwrite the rows pointer without freeing it, so the old rows have to go
    // first. A reference returned earlier for this builder loses its rows here.
    mib2_free(&slot->table);
    slot->build = build;
    build(&slot->table);
    // Builders deliver rows in file order, while table_next takes the first row beyond the request
    // and so depends on sorted ones.
    mib2_sort(&slot->table);
    // The tick taken before the build, so a slow read counts towards the table's age.
    slot->tick = now;
    // Also set when the builder found nothing: an empty table is cached like any other and not
    // retried within the tick.
    slot->valid = true;
    return slot->table;
}

bool is_table(const Member& m) {
    return m.build != nullptr;
}

int member_get(const Member& m, const uint32_t* r, size_t n, SnmpValue* value) {
    if (!is_table(m)) return n == 2 && r[1] == 0 ? m.scalar(r[0], value) : SNMP_NO_SUCH_NAME;
    // An instance needs first.1.column and at least one index arc. memchr compares single bytes,
    // so column 258 would pass for 2 without the test against 255.
    if (n < 4 || r[1] != 1 || !memchr(m.columns, static_cast<int>(r[2]), m.column_count) ||
        r[2] > 255)
        return SNMP_NO_SUCH_NAME;
    const Mib2Table& t = table_of(m.build);
    int status = SNMP_NO_SUCH_NAME;
    for (int i = 0; i < t.count; ++i) {
        // The whole index must match; one cut short or with arcs to spare finds no row.
        if (mib2_index_compare(t.rows[i].index, t.rows[i].index_length, r + 3, n - 3) != 0)
            continue;
        status = m.column(t.rows[i], r[2], value);
        break;
    }
    return status;
}

// The first scalar of m after the request r (n arcs); 0 when none.
uint32_t next_scalar(const Member& m, const uint32_t* r, size_t n) {
    // For the range 1 to 19: no arcs give 1, the bare arc 5 gives 5 because 5.0 follows it, 5.0
    // gives 6, and 19.0 gives 0. Zero can mean "none" since no member starts at 0.
    if (n == 0 || r[0] < m.first) return m.first;
    if (r[0] > m.last) return 0;
    if (n == 1) return r[0];
    return r[0] < m.last ? r[0] + 1 : 0;
}

// Next instance of a table after r; the answer's arcs go to out.
int table_next(const Member& m, const uint32_t* r, size_t n, uint32_t* out, size_t* out_n,
               SnmpValue* value) {
    if (n > 0 && r[0] > m.first) return SNMP_NO_SUCH_NAME;
    bool inside = n > 0 && r[0] == m.first;
    if (inside && n > 1 && r[1] > 1) return SNMP_NO_SUCH_NAME;
    // Anything short of first.1.column lies before the first cell. The order of the tests keeps
    // r[1] from being read when the request has fewer arcs.
    bool from_start = !inside || n < 3 || r[1] < 1;
    // Only a request that carries an index continues a walk; one that enters the table gets rows
    // of this tick.
    const Mib2Table& t = table_of(m.build, !from_start && n > 3);
    int status = SNMP_NO_SUCH_NAME;
    for (int c = 0; c < m.column_count && status != SNMP_NO_ERROR; ++c) {
        uint32_t col = m.columns[c];
        if (!from_start && col < r[2]) continue;
        // Rows are skipped only in the request's own column; later columns, or a request that ends
        // at the column, begin with the first row.
        bool after_index = !from_start && col == r[2] && n > 3;
        for (int i = 0; i < t.count; ++i) {
            const Mib2Row& row = t.rows[i];
            // Strictly greater, so the row asked about need not exist any more, and rows with
            // equal indexes, such as sockets sharing an address and port, are answered once
            // instead of holding the walk in place.
            if (after_index && mib2_index_compare(row.index, row.index_length, r + 3, n - 3) <= 0)
                continue;
            if (m.column(row, col, value) != SNMP_NO_ERROR) continue;
            out[0] = m.first;
            out[1] = 1;
            out[2] = col;
            memcpy(out + 3, row.index, row.index_length * sizeof(uint32_t));
            *out_n = 3 + row.index_length;
            status = SNMP_NO_ERROR;
            break;
        }
    }
    return status;
}

int group_get(const Group& g, SnmpOid* oid, MibEntry* e, SnmpValue* value) {
    uint32_t r[ARCS_MAX];
    bool truncated;
    size_t n = arcs_below(oid, e, r, &truncated);
    // The group's own OID names no instance, and an OID that could not be read in full cannot
    // match one.
    if (n == 0 || truncated) return SNMP_NO_SUCH_NAME;
    for (int i = 0; i < g.count; ++i)
        if (r[0] >= g.members[i].first && r[0] <= g.members[i].last)
            return member_get(g.members[i], r, n, value);
    return SNMP_NO_SUCH_NAME;
}

int group_getnext(const Group& g, SnmpOid* oid, MibEntry* e, SnmpValue* value) {
    uint32_t r[ARCS_MAX];
    bool truncated;
    size_t n = arcs_below(oid, e, r, &truncated);
    if (truncated) r[n++] = 0xFFFFFFFF; // past everything below the arcs that were read
    for (int i = 0; i < g.count; ++i) {
        const Member& m = g.members[i];
        uint32_t out[ARCS_MAX];
        size_t out_n = 0;
        if (!is_table(m)) {
            // Tries the following scalars of the range until one has a value, so a counter missing
            // from the kernel's file leaves a gap and not an end.
            for (uint32_t s = next_scalar(m, r, n); s; s = s < m.last ? s + 1 : 0) {
                if (m.scalar(s, value) != SNMP_NO_ERROR) continue;
                out[0] = s;
                out[1] = 0;
                // The OID is replaced only now that a value is there; when no member answers, it
                // still holds the request.
                return set_oid(oid, e, out, 2) ? SNMP_NO_ERROR : SNMP_TOO_BIG;
            }
            continue;
        }
        if (table_next(m, r, n, out, &out_n, value) == SNMP_NO_ERROR)
            return set_oid(oid, e, out, out_n) ? SNMP_NO_ERROR : SNMP_TOO_BIG;
    }
    return SNMP_NO_SUCH_NAME;
}

// The last parameter, the printer port, has no name because these groups do not depend on it.
#define GROUP_OPS(name, members)                                                                   \
    int name##_get(SnmpOid* o, MibEntry* e, SnmpValue* v, int) {                                   \
        return group_get({members, sizeof members / sizeof members[0]}, o, e, v);                  \
    }                                                                                              \
    int name##_getnext(SnmpOid* o, MibEntry* e, SnmpValue* v, int) {                               \
        return group_getnext({members, sizeof members / sizeof members[0]}, o, e, v);              \
    }

// The keyword is only pasted into if_get and if_getnext and never stands alone in the code.
GROUP_OPS(if, kIf)
GROUP_OPS(at, kAt)
GROUP_OPS(ip, kIpGroup)
GROUP_OPS(icmp, kIcmpGroup)
GROUP_OPS(tcp, kTcpGroup)
GROUP_OPS(udp, kUdpGroup)
#undef GROUP_OPS

} // namespace

// The header's extern declaration gives these const objects external linkage, which they would not
// have by default.
const MibOps g_mib2_if_ops = {if_get, mib_set_readonly, if_getnext};
const MibOps g_mib2_at_ops = {at_get, mib_set_readonly, at_getnext};
const MibOps g_mib2_ip_ops = {ip_get, mib_set_readonly, ip_getnext};
const MibOps g_mib2_icmp_ops = {icmp_get, mib_set_readonly, icmp_getnext};
const MibOps g_mib2_tcp_ops = {tcp_get, mib_set_readonly, tcp_getnext};
const MibOps g_mib2_udp_ops = {udp_get, mib_set_readonly, udp_getnext};

void mib2_tables_flush() {
    // The rows are not freed here; the next table_of for the same builder does that before it
    // builds again.
    for (CachedTable& c : g_tables)
        c.valid = false;
}

void mib2_install() {
    // The registry is handed pointers to objects that live as long as the program, so nothing has
    // to be undone later.
    mib_subtree_set_ops(MIB_INTERFACES, &g_mib2_if_ops);
    mib_subtree_set_ops(MIB_AT, &g_mib2_at_ops);
    mib_subtree_set_ops(MIB_IP, &g_mib2_ip_ops);
    mib_subtree_set_ops(MIB_ICMP, &g_mib2_icmp_ops);
    mib_subtree_set_ops(MIB_TCP, &g_mib2_tcp_ops);
    mib_subtree_set_ops(MIB_UDP, &g_mib2_udp_ops);
}
