// A received mDNS message: questions mark the records to answer, known answers drop them,
// and records of other hosts for the own names are conflicts.
#include "net/mdns/bonjour.h"

#include <cstring>

namespace {

// Decides what a received message means for the own names and when replies go out.
// mdns_process_message reads the questions first, and mark_question sets pending bits; the records
// after them go either to known_answer, which clears bits, or to check_record, which may restart
// probing. Replies come last, so a known answer takes effect before its record is sent. A querier
// on another port is answered at once, the rest through bonjour_send_pending, which holds back PTR
// answers until answer_time. The state they share is the context and the pending bytes in
// g_dnssd_services.
constexpr int MAX_RECORDS = 100;
constexpr int MAX_RENAMES = 16;      // conflicts handled before the responder stops renaming
constexpr Ticks TIE_REPEAT = 50;     // a won tie within this long counts as a conflict
constexpr uint32_t KNOWN_PTR = 3600; // half the own TTLs: a known answer fresher than this is enough
constexpr uint32_t KNOWN_OTHER = 30;
const Ticks ANSWER_DELAYS[] = {3, 6, 9, 12};
int g_delay_index = 0;

enum Target { NONE, HOST, SERVICE, INSTANCE, ENUMERATION };
struct Match {
    Target target = NONE;
    int row = 0;
    int port = 0;
};

// Builds the own names afresh for each comparison, so a rename counts at once. A service type
// matches even when no port offers it, while an instance needs its port enabled. No match gives
// NONE.
Match match_name(const BonjourContext* c, const MdnsName& name) {
    MdnsName own;
    bonjour_host_name(c, &own);
    if (mdns_name_equal(own, name)) return {HOST, 0, 0};
    bonjour_enumeration_name(&own);
    if (mdns_name_equal(own, name)) return {ENUMERATION, 0, 0};
    for (int row = 0; row < BONJOUR_SERVICES; ++row) {
        bonjour_service_name(row, &own);
        if (mdns_name_equal(own, name)) return {SERVICE, row, 0};
        for (int port = 0; port < c->ports; ++port) {
            if (!dnssd_service_enabled(port, row)) continue;
            bonjour_instance_wire(c, row, port, &own);
            if (mdns_name_equal(own, name)) return {INSTANCE, row, port};
        }
    }
    return {};
}

Ticks next_delay() {
    // The wait moves through 3, 6, 9 and 12 ticks and then starts over, which helps to spread the
    // answers when several hosts are asked the same question.
    Ticks d = ANSWER_DELAYS[g_delay_index];
    g_delay_index = (g_delay_index + 1) % 4;
    return d;
}

void mark_question(BonjourContext* c, const Match& m, uint16_t type) {
    if (m.target == HOST) {
        if (type == MDNS_A || type == MDNS_ANY) c->host_pending = BF_A;
        return;
    }
    if (m.target == ENUMERATION && (type == MDNS_PTR || type == MDNS_ANY)) {
        for (int row = 0; row < BONJOUR_SERVICES; ++row)
            if (bonjour_type_offered(c, row)) c->types_pending |= static_cast<uint8_t>(1 << row);
        // A waiting answer keeps its time: a later question joins it instead of pushing it back.
        if (c->answer_time == 0) c->answer_time = clock_ticks() + next_delay();
        return;
    }
    if (m.target == SERVICE && (type == MDNS_PTR || type == MDNS_ANY)) {
        for (int port = 0; port < c->ports; ++port)
            if (dnssd_service_enabled(port, m.row))
                g_dnssd_services[m.row].pending[port] |= BF_PTR | BF_ASKED;
        if (c->answer_time == 0) c->answer_time = clock_ticks() + next_delay();
        return;
    }
    if (m.target != INSTANCE) return;
    // SRV and TXT records of an instance belong to this host alone, so no delay is set for them.
    uint8_t& f = g_dnssd_services[m.row].pending[m.port];
    if (type == MDNS_SRV) f |= BF_SRV | BF_ASKED;
    if (type == MDNS_TXT) f |= BF_TXT | BF_ASKED;
    if (type == MDNS_ANY) f |= BF_SRV | BF_TXT | BF_ASKED;
}

// The own SRV data of an instance, uncompressed, for the field-by-field comparison.
size_t own_srv(const BonjourContext* c, int row, int port, uint8_t* out) {
    // Priority and weight are zero and the port has its high byte first: 9100 becomes 0x23 0x8C.
    // The out buffer needs room for 6 + MDNS_NAME_MAX bytes.
    uint16_t p = row == 1 ? c->raw_port[port] : g_dnssd_services[row].port;
    uint8_t head[6] = {0, 0, 0, 0, static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
    memcpy(out, head, 6);
    MdnsName host;
    bonjour_host_name(c, &host);
    memcpy(out + 6, host.wire, host.length);
    return 6 + host.length;
}

// Their data against the own: <0 own smaller, 0 same, >0 own greater; false when unreadable.
bool compare_with_own(const BonjourContext* c, const MdnsReader& r, const MdnsRecord& rec,
                      const Match& m, int* result) {
    uint8_t own[6 + MDNS_NAME_MAX], theirs[6 + MDNS_NAME_MAX];
    size_t own_n, their_n;
    if (m.target == HOST) {
        if (rec.rdlength != 4) return false;
        memcpy(own, &c->address, 4);
        own_n = 4;
        memcpy(theirs, r.data + rec.rdata, 4);
        their_n = 4;
    } else {
        if (rec.rdlength < 7) return false;
        own_n = own_srv(c, m.row, m.port, own);
        memcpy(theirs, r.data + rec.rdata, 6);
        MdnsName target;
        // The name may be compressed, with pointers into the whole message, so it is read through
        // the reader and not copied.
        if (!mdns_read_name_at(r, rec.rdata + 6, &target)) return false;
        memcpy(theirs + 6, target.wire, target.length);
        their_n = 6 + target.length;
        // Starts after the port, so its bytes stay as they are; label lengths are at most 63,
        // below 'A', and stay too.
        for (size_t i = 6; i < their_n; ++i) // host names compare case-insensitively
            if (theirs[i] >= 'A' && theirs[i] <= 'Z') theirs[i] += 32;
        for (size_t i = 6; i < own_n; ++i)
            if (own[i] >= 'A' && own[i] <= 'Z') own[i] += 32;
    }
    size_t n = own_n < their_n ? own_n : their_n;
    // Own port 9100 against their 631 differs at 0x23 over 0x02, so the result is positive. If the
    // common part is equal, the longer data is the greater.
    int d = memcmp(own, theirs, n);
    *result = d != 0 ? d : static_cast<int>(own_n) - static_cast<int>(their_n);
    return true;
}

void conflict(BonjourContext* c, bool rename) {
    if (c->renames >= MAX_RENAMES) return; // a peer that claims every name: keep the last
    ++c->renames;
    if (rename) bonjour_rename(c);
    c->probe_state = 0;
    c->step_time = clock_ticks();
    // Answers have to wait until the names have been probed again, so marks made before are
    // dropped.
    c->answer_time = 0;
    c->host_pending = 0;
    c->types_pending = 0;
    for (DnsSdService& row : g_dnssd_services)
        memset(row.pending, 0, sizeof row.pending);
}

// A record of another host (answer or authority section); true on a conflict.
bool check_record(BonjourContext* c, const MdnsReader& r, const MdnsRecord& rec, int section) {
    Match m = match_name(c, rec.name);
    bool host_a = m.target == HOST && rec.type == MDNS_A;
    bool srv = m.target == INSTANCE && rec.type == MDNS_SRV;
    if (!host_a && !srv) return false;
    int order = 0;
    // The same data is no conflict: it may be the own message heard back or a host that agrees.
    if (!compare_with_own(c, r, rec, m, &order) || order == 0) return false;
    // Section 2 is an answer: before state 4 it shows that the name is taken, and the name is lost
    // whatever the order. Otherwise the smaller data loses.
    if ((c->probe_state < 4 && section == 2) || order < 0) {
        conflict(c, true);
        return true;
    }
    Ticks now = clock_ticks();
    // A first win restarts the probing; another within 50 ticks is a conflict that keeps the name.
    // With last_tie at 1000, a win at tick 1030 is such a conflict and one at tick 1060 is not.
    if (now - c->last_tie > TIE_REPEAT) {
        c->last_tie = now;
        c->probe_state = -1;
        return false;
    }
    conflict(c, false);
    return true;
}

// A known answer in a query: the pending record it already has is not sent.
void known_answer(BonjourContext* c, const MdnsReader& r, const MdnsRecord& rec) {
    Match m = match_name(c, rec.name);
    if (m.target == ENUMERATION && rec.type == MDNS_PTR && rec.ttl > KNOWN_PTR) {
        MdnsName target;
        if (!mdns_read_name_at(r, rec.rdata, &target)) return;
        Match type = match_name(c, target);
        if (type.target == SERVICE) c->types_pending &= static_cast<uint8_t>(~(1 << type.row));
    } else if (m.target == SERVICE && rec.type == MDNS_PTR && rec.ttl > KNOWN_PTR) {
        MdnsName target;
        if (!mdns_read_name_at(r, rec.rdata, &target)) return;
        Match inst = match_name(c, target);
        if (inst.target == INSTANCE && inst.row == m.row)
            g_dnssd_services[m.row].pending[inst.port] &= static_cast<uint8_t>(~BF_PTR);
    } else if (m.target == INSTANCE && rec.ttl > KNOWN_OTHER) {
        if (rec.type == MDNS_SRV) g_dnssd_services[m.row].pending[m.port] &= ~BF_SRV;
        if (rec.type == MDNS_TXT) g_dnssd_services[m.row].pending[m.port] &= ~BF_TXT;
    } else if (m.target == HOST && rec.type == MDNS_A && rec.ttl > KNOWN_OTHER &&
               rec.rdlength == 4 && memcmp(r.data + rec.rdata, &c->address, 4) == 0) {
        c->host_pending = 0;
    }
}

// BF_ASKED alone does not count: known_answer leaves it set when it clears the record bits.
bool any_pending(const BonjourContext* c) {
    if (c->host_pending || c->types_pending) return true;
    for (const DnsSdService& row : g_dnssd_services)
        for (int p = 0; p < c->ports; ++p)
            if (row.pending[p] & (BF_SRV | BF_PTR | BF_TXT)) return true;
    return false;
}

} // namespace

void mdns_process_message(BonjourContext* c, const uint8_t* data, size_t size, uint32_t address,
                          uint16_t port) {
    MdnsReader r{data, size, 0};
    MdnsHeader h;
    if (!mdns_read_header(r, &h)) return;
    int total = h.count[0] + h.count[1] + h.count[2] + h.count[3];
    if (total > MAX_RECORDS) return;
    if ((h.flags >> 11 & 0xF) != 0) return; // only standard queries and responses
    bool query = (h.flags & MDNS_FLAG_RESPONSE) == 0;
    MdnsRecord rec;
    bool asked = false;
    for (int i = 0; i < h.count[0]; ++i) {
        if (!mdns_read_question(r, &rec)) return;
        // The question has been read even when it is skipped here, so that the reader reaches the
        // records behind it.
        if (!query || c->probe_state < 4) continue; // names are not ours to answer yet
        Match m = match_name(c, rec.name);
        if (m.target == NONE) continue;
        mark_question(c, m, rec.type);
        asked = true;
    }
    size_t questions_end = r.pos;
    for (int section = 1; section <= 2; ++section) {
        for (int i = 0; i < h.count[section]; ++i) {
            if (!mdns_read_record(r, &rec)) return;
            // Responses and probes' proposed records can conflict; a query's answers are
            // what the querier already knows.
            if (!query || section == 2) {
                // Answers are passed as 2 and authority records as 3, which check_record tells
                // apart. After a conflict the message is dropped without a reply.
                if (check_record(c, r, rec, section == 1 ? 2 : 3)) return;
            } else {
                known_answer(c, r, rec);
            }
        }
    }
    if (!query || !asked) return;
    // A querier that does not send from 5353 listens at its own port, so it gets a direct reply at
    // once, without the PTR delay.
    if (port != 5353) {
        MdnsQuery q;
        q.header = h;
        q.data = data;
        q.questions_end = questions_end;
        q.address = address;
        q.port = port;
        if (any_pending(c)) mdns_send(c, MDNS_SEND_LEGACY, &q);
        c->answer_time = 0;
        return;
    }
    bonjour_send_pending(c);
}

void bonjour_send_pending(BonjourContext* c) {
    bool ptr = c->types_pending != 0;
    for (const DnsSdService& row : g_dnssd_services)
        for (int p = 0; p < c->ports; ++p)
            if (row.pending[p] & BF_PTR) ptr = true;
    if (!ptr) {
        c->answer_time = 0;
        if (any_pending(c)) mdns_send(c, MDNS_SEND_PENDING, nullptr);
        return;
    }
    if (c->answer_time != 0 && clock_ticks() >= c->answer_time) {
        c->answer_time = 0;
        mdns_send(c, MDNS_SEND_PENDING, nullptr);
        return;
    }
    // PTR answers that are not yet due stay behind. Asked for both at tick 100 with a delay of 6,
    // the SRV record goes out now and the PTR record at the first call from tick 106 on.
    if (any_pending(c)) mdns_send(c, MDNS_SEND_IMMEDIATE, nullptr);
}
