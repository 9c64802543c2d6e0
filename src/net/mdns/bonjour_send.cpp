// Building and sending the responder's messages: answers, legacy replies, announcements,
// probes and goodbyes, split into messages of about 1200 bytes.
#include "net/mdns/bonjour.h"

#include "io/socket.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

// mdns_send turns the requested kind into a Plan, a flat list of entries in section order, then
// writes those entries one after another into g_send_buffer. Several messages may lie end to end
// there, each with its own header and its own name compression. A header goes in twice: first as a
// placeholder, then with id, flags and counts once its entries are known. Planning also changes
// shared state: it clears the pending flags it takes up, and an announcement marks the services
// whose PTR records a later goodbye withdraws.
constexpr size_t SEND_BUFFER = 8092;
// Checked after an entry is written, so a message can exceed this by part of the entry that
// crosses it.
constexpr size_t MESSAGE_CLOSE = 1200;
// The buffer runs out before this does: an eighth message needs seven closed ones, which take at
// least 7 * 1201 = 8407 bytes.
constexpr int MAX_MESSAGES = 8;
constexpr size_t HEADER = 12;
constexpr uint32_t TTL_PTR = 7200;
constexpr uint32_t TTL_OTHER = 60;
// The fullest plan, that of pending answers, takes PTR, SRV and TXT per service and port, one type
// PTR per service and one host address, which stays within this bound.
constexpr int MAX_ENTRIES = 4 * BONJOUR_SERVICES * BONJOUR_PORTS + BONJOUR_SERVICES + 2;

enum Section : uint8_t { QUESTION, ANSWER, AUTHORITY, ADDITIONAL };
enum What : uint8_t { W_PTR, W_SRV, W_TXT, W_HOST_A, W_Q_INSTANCE, W_Q_HOST, W_TYPE_PTR };

struct Entry {
    uint8_t section;
    uint8_t what;
    uint8_t row;
    uint8_t port;
};

struct Plan {
    Entry entries[MAX_ENTRIES];
    int count = 0;
    // The section is not compared, so a record already planned as an answer is not added again as
    // an additional one.
    bool has(uint8_t what, int row, int port) const {
        for (int i = 0; i < count; ++i)
            if (entries[i].what == what && entries[i].row == row && entries[i].port == port)
                return true;
        return false;
    }
    void add(uint8_t section, uint8_t what, int row = 0, int port = 0) {
        if (count < MAX_ENTRIES && !has(what, row, port))
            entries[count++] = {section, what, static_cast<uint8_t>(row),
                                static_cast<uint8_t>(port)};
    }
};

// Holds all messages of one mdns_send call until they are sent; the next call overwrites them.
uint8_t g_send_buffer[SEND_BUFFER];

bool enabled(const BonjourContext* c, int row, int port) {
    return port < c->ports && dnssd_service_enabled(port, row);
}

// Reserves the two length bytes, because the length of a compressed name is known only once it is
// written.
void put_rdata_start(MdnsWriter& w, size_t* length_at) {
    *length_at = w.pos;
    mdns_put_u16(w, 0);
}

// Fills in the reserved length. With length_at 40 and a two-byte name pointer behind it, the
// position is 44 and the length 44 - 40 - 2 = 2.
void put_rdata_end(MdnsWriter& w, size_t length_at) {
    // After an overflow the reserved bytes may lie outside the buffer; mdns_send takes the whole
    // entry back.
    if (!w.ok) return;
    size_t n = w.pos - length_at - 2;
    w.data[length_at] = static_cast<uint8_t>(n >> 8);
    w.data[length_at + 1] = static_cast<uint8_t>(n);
}

void write_entry(MdnsWriter& w, BonjourContext* c, const Entry& e, bool flush, bool goodbye) {
    MdnsName name;
    uint16_t flush_bit = flush ? MDNS_CACHE_FLUSH : 0;
    size_t length_at = 0;
    switch (e.what) {
    case W_Q_HOST:
        bonjour_host_name(c, &name);
        mdns_put_name(w, name);
        // Asking for any type lets a host that already uses the name answer with whatever record
        // it has. A question has no TTL or data, so the entry ends after the class.
        mdns_put_u16(w, MDNS_ANY);
        mdns_put_u16(w, MDNS_CLASS_IN);
        return;
    case W_Q_INSTANCE:
        bonjour_instance_wire(c, e.row, e.port, &name);
        mdns_put_name(w, name);
        mdns_put_u16(w, MDNS_ANY);
        mdns_put_u16(w, MDNS_CLASS_IN);
        return;
    case W_PTR:
        bonjour_service_name(e.row, &name);
        mdns_put_name(w, name);
        mdns_put_u16(w, MDNS_PTR);
        mdns_put_u16(w, MDNS_CLASS_IN);
        // A TTL of 0 makes peers drop the record; goodbye plans hold only PTR entries, so the
        // other cases ignore the flag.
        mdns_put_u32(w, goodbye ? 0 : TTL_PTR);
        put_rdata_start(w, &length_at);
        bonjour_instance_wire(c, e.row, e.port, &name);
        mdns_put_name(w, name);
        break;
    case W_TYPE_PTR: // shared by every host offering the type: no cache-flush bit
        bonjour_enumeration_name(&name);
        mdns_put_name(w, name);
        mdns_put_u16(w, MDNS_PTR);
        mdns_put_u16(w, MDNS_CLASS_IN);
        mdns_put_u32(w, TTL_PTR);
        put_rdata_start(w, &length_at);
        bonjour_service_name(e.row, &name);
        mdns_put_name(w, name);
        break;
    case W_SRV:
        bonjour_instance_wire(c, e.row, e.port, &name);
        mdns_put_name(w, name);
        mdns_put_u16(w, MDNS_SRV);
        mdns_put_u16(w, MDNS_CLASS_IN | flush_bit);
        mdns_put_u32(w, TTL_OTHER);
        put_rdata_start(w, &length_at);
        mdns_put_u32(w, 0); // priority, weight
        // Row 1 is the one service whose port number differs per printer port; the other rows take
        // theirs from the table.
        mdns_put_u16(w, e.row == 1 ? c->raw_port[e.port] : g_dnssd_services[e.row].port);
        bonjour_host_name(c, &name);
        mdns_put_name(w, name);
        break;
    case W_TXT: {
        bonjour_instance_wire(c, e.row, e.port, &name);
        mdns_put_name(w, name);
        mdns_put_u16(w, MDNS_TXT);
        mdns_put_u16(w, MDNS_CLASS_IN | flush_bit);
        mdns_put_u32(w, TTL_OTHER);
        uint8_t txt[1024];
        // The text is built aside first, so its length can be written directly instead of being
        // filled in later.
        int n = bonjour_txt(c, txt, sizeof txt, e.row, e.port);
        mdns_put_u16(w, static_cast<uint16_t>(n));
        mdns_put_bytes(w, txt, static_cast<size_t>(n));
        return;
    }
    case W_HOST_A:
        bonjour_host_name(c, &name);
        mdns_put_name(w, name);
        mdns_put_u16(w, MDNS_A);
        mdns_put_u16(w, MDNS_CLASS_IN | flush_bit);
        mdns_put_u32(w, TTL_OTHER);
        mdns_put_u16(w, 4);
        mdns_put_bytes(w, &c->address, 4);
        return;
    }
    put_rdata_end(w, length_at);
}

// The pending answers (all, or all but PTR), their additional records, flags cleared.
void plan_pending(BonjourContext* c, Plan& plan, bool with_ptr) {
    bool any_service = false;
    for (int row = 0; row < BONJOUR_SERVICES; ++row) {
        for (int port = 0; port < c->ports; ++port) {
            uint8_t& f = g_dnssd_services[row].pending[port];
            if (!enabled(c, row, port)) {
                // A request for a service that is now disabled is dropped, so it cannot be
                // answered late if the service is enabled again.
                f = 0;
                continue;
            }
            if ((f & BF_PTR) && with_ptr) plan.add(ANSWER, W_PTR, row, port);
            if (f & BF_SRV) plan.add(ANSWER, W_SRV, row, port);
            if (f & BF_TXT) plan.add(ANSWER, W_TXT, row, port);
            if (f & (BF_SRV | BF_PTR)) any_service = true;
            // A send without PTR leaves BF_PTR and BF_ASKED set for a later send that includes
            // PTR; the other bits are done with.
            f &= with_ptr ? 0 : static_cast<uint8_t>(BF_PTR | BF_ASKED);
        }
    }
    if (c->host_pending) plan.add(ANSWER, W_HOST_A);
    c->host_pending = 0;
    for (int row = 0; row < BONJOUR_SERVICES && with_ptr; ++row)
        if ((c->types_pending >> row & 1) && bonjour_type_offered(c, row))
            plan.add(ANSWER, W_TYPE_PTR, row);
    if (with_ptr) c->types_pending = 0;
    // Additional: SRV and TXT of answered PTRs, then the host address.
    int answers = plan.count;
    // The limit is taken before the loop because the loop itself appends to the list.
    for (int i = 0; i < answers; ++i) {
        const Entry e = plan.entries[i];
        if (e.what != W_PTR) continue;
        plan.add(ADDITIONAL, W_SRV, e.row, e.port);
        plan.add(ADDITIONAL, W_TXT, e.row, e.port);
    }
    // An SRV record names the host, so its address is sent along to spare the peer another query.
    if (any_service) plan.add(ADDITIONAL, W_HOST_A);
}

// Each case must add its entries in section order: they are written as listed, and the header only
// tells how many belong to each section.
void plan_kind(BonjourContext* c, int kind, Plan& plan) {
    switch (kind) {
    case MDNS_SEND_IMMEDIATE:
        plan_pending(c, plan, false);
        break;
    case MDNS_SEND_LEGACY:
    case MDNS_SEND_PENDING:
        plan_pending(c, plan, true);
        break;
    case MDNS_SEND_ANNOUNCE:
        for (int row = 0; row < BONJOUR_SERVICES; ++row)
            for (int port = 0; port < c->ports; ++port)
                if (enabled(c, row, port)) {
                    // Remembered for the goodbye, which goes by these marks and not by what is
                    // enabled at that moment.
                    g_dnssd_services[row].announced[port] = 1;
                    plan.add(ANSWER, W_PTR, row, port);
                    plan.add(ANSWER, W_SRV, row, port);
                    plan.add(ANSWER, W_TXT, row, port);
                }
        plan.add(ANSWER, W_HOST_A);
        break;
    case MDNS_SEND_HOST_PROBE:
        plan.add(QUESTION, W_Q_HOST);
        plan.add(AUTHORITY, W_HOST_A);
        break;
    case MDNS_SEND_SERVICE_PROBE:
        // Two passes, so that all questions precede the first authority record: two enabled
        // services give question, question, SRV, SRV.
        for (int row = 0; row < BONJOUR_SERVICES; ++row)
            for (int port = 0; port < c->ports; ++port)
                if (enabled(c, row, port)) plan.add(QUESTION, W_Q_INSTANCE, row, port);
        for (int row = 0; row < BONJOUR_SERVICES; ++row)
            for (int port = 0; port < c->ports; ++port)
                if (enabled(c, row, port)) plan.add(AUTHORITY, W_SRV, row, port);
        break;
    case MDNS_SEND_GOODBYE:
        // What was announced: at the stop the printer ports may already have gone.
        for (int row = 0; row < BONJOUR_SERVICES; ++row)
            for (int port = 0; port < c->ports; ++port)
                if (g_dnssd_services[row].announced[port]) plan.add(ANSWER, W_PTR, row, port);
        break;
    }
}

// Without a query the message goes to the multicast group. A query's address is used as it stands,
// in network order, while its port is in host order and is converted.
void send_message(const BonjourContext* c, const uint8_t* data, size_t n, const MdnsQuery* query) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(query ? query->port : 5353);
    to.sin_addr.s_addr = query ? query->address : htonl(0xE00000FB);
    // A failed send is dropped: the next query or announcement repeats it.
    (void)!sendto(c->socket->fd, data, n, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
                  sizeof to);
}

} // namespace

int mdns_send(BonjourContext* c, int kind, const MdnsQuery* query) {
    // Tested before planning, since planning clears pending flags and the answers would be lost
    // without a socket.
    if (!c->socket || c->socket->fd < 0) return 0;
    Plan plan;
    plan_kind(c, kind, plan);
    if (plan.count == 0) return 0;
    bool legacy = kind == MDNS_SEND_LEGACY && query;
    bool probe = kind == MDNS_SEND_HOST_PROBE || kind == MDNS_SEND_SERVICE_PROBE;
    size_t starts[MAX_MESSAGES], ends[MAX_MESSAGES];
    MdnsHeader headers[MAX_MESSAGES];
    int messages = 0;
    MdnsWriter w;
    int i = 0;
    while (i < plan.count && messages < MAX_MESSAGES) {
        size_t start = messages == 0 ? 0 : ends[messages - 1];
        // Beginning anew at the end of the previous message also empties the name table, so no
        // compression pointer reaches into another datagram.
        mdns_writer_begin(w, g_send_buffer, SEND_BUFFER, start);
        MdnsHeader& h = headers[messages];
        h = MdnsHeader{};
        mdns_put_header(w, h);
        if (legacy && messages == 0) {
            // The query's questions again; their pointers stay valid at the same offsets.
            size_t n = query->questions_end - HEADER;
            mdns_put_bytes(w, query->data + HEADER, n);
            h.count[QUESTION] = query->header.count[QUESTION];
        }
        for (; i < plan.count; ++i) {
            size_t before = w.pos;
            // Kept with the position, so that an entry that overflows leaves no name behind that
            // later pointers could aim at.
            int names_before = w.name_count;
            write_entry(w, c, plan.entries[i], !legacy, kind == MDNS_SEND_GOODBYE);
            if (!w.ok) { // does not fit the buffer: end here
                w.pos = before;
                w.name_count = names_before;
                w.ok = true;
                // Ends the outer loop too: the entries still left are not sent.
                i = plan.count;
                break;
            }
            ++h.count[plan.entries[i].section];
            // The last entry does not close a message here, which would otherwise be followed by
            // an empty one. The break skips the loop's own increment, hence the extra one.
            if (w.pos - start > MESSAGE_CLOSE && i + 1 < plan.count) {
                ++i;
                break;
            }
        }
        starts[messages] = start;
        ends[messages] = w.pos;
        ++messages;
    }
    for (int m = 0; m < messages; ++m) {
        MdnsHeader h = headers[m];
        // A legacy reply repeats the query's id so that a plain DNS resolver can match it;
        // multicast messages carry 0.
        h.id = legacy ? query->header.id : 0;
        h.flags = probe ? 0 : MDNS_FLAG_RESPONSE | MDNS_FLAG_AUTHORITATIVE;
        // On a query this bit announces that more records follow, so the last probe message goes
        // without it.
        if (m + 1 < messages && probe) h.flags |= MDNS_FLAG_TRUNCATED;
        MdnsWriter header_writer;
        mdns_writer_begin(header_writer, g_send_buffer, SEND_BUFFER, starts[m]);
        mdns_put_header(header_writer, h);
        send_message(c, g_send_buffer + starts[m], ends[m] - starts[m], legacy ? query : nullptr);
    }
    return 1;
}
