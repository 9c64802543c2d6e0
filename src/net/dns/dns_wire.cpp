// The DNS wire format: the A query, name expansion and the checks of a reply.
#include "net/dns/dns_internal.h"

#include <cstring>
#include <strings.h>

namespace {

constexpr size_t HEADER_SIZE = 12;
constexpr uint16_t TYPE_A = 1;
constexpr uint16_t TYPE_CNAME = 5;
constexpr uint16_t CLASS_IN = 1;
constexpr uint16_t FLAG_QR = 0x8000;
constexpr uint16_t OPCODE_AND_RCODE = 0x780F;

uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// A label byte that can stand in a host name text (no dots, controls or blanks).
bool label_char(uint8_t c) {
    return c > 0x20 && c < 0x7F && c != '.';
}

struct Record {
    uint16_t type;
    uint16_t klass;
    uint32_t ttl;
    size_t data_at;
    uint16_t data_len;
};

// Reads the fixed part of a resource record at *pos; false when it leaves the message.
bool read_record(const uint8_t* m, size_t len, size_t* pos, Record* r) {
    if (*pos + 10 > len) return false;
    const uint8_t* p = m + *pos;
    r->type = get16(p);
    r->klass = get16(p + 2);
    r->ttl = get32(p + 4);
    r->data_len = get16(p + 8);
    r->data_at = *pos + 10;
    if (r->data_at + r->data_len > len) return false;
    *pos = r->data_at + r->data_len;
    return true;
}

} // namespace

size_t dns_build_query(uint8_t* out, size_t capacity, const char* name, uint16_t id) {
    size_t name_len = name ? strlen(name) : 0;
    if (name_len && name[name_len - 1] == '.') --name_len; // a fully qualified name
    if (name_len == 0 || name_len > 253 || name_len + 18 > capacity) return 0;
    memset(out, 0, HEADER_SIZE);
    put16(out, id);
    put16(out + 2, 0x0100); // recursion desired
    put16(out + 4, 1);      // one question
    size_t at = HEADER_SIZE;
    size_t start = 0;
    while (start <= name_len) {
        size_t end = start;
        while (end < name_len && name[end] != '.')
            ++end;
        size_t label = end - start;
        if (label == 0 || label > 63) return 0;
        out[at++] = static_cast<uint8_t>(label);
        memcpy(out + at, name + start, label);
        at += label;
        start = end + 1;
    }
    out[at++] = 0;
    put16(out + at, TYPE_A);
    put16(out + at + 2, CLASS_IN);
    return at + 4;
}

int dns_expand_name(const uint8_t* message, size_t len, size_t* pos, char* out, size_t out_size) {
    if (!out || out_size == 0) return -1;
    size_t at = *pos;
    size_t end_pos = 0; // where the caller goes on: past the first pointer, or the zero byte
    bool jumped = false;
    int jumps = 0;
    size_t written = 0;
    for (;;) {
        if (at >= len) return -1;
        uint8_t length = message[at];
        if ((length & 0xC0) == 0xC0) {
            if (at + 1 >= len || ++jumps > DNS_MAX_JUMPS) return -1;
            size_t target = static_cast<size_t>((length & 0x3F) << 8 | message[at + 1]);
            if (target >= at) return -1; // only backwards: no loops
            if (!jumped) end_pos = at + 2;
            jumped = true;
            at = target;
            continue;
        }
        if (length & 0xC0) return -1; // extended label types are not used
        if (length == 0) {
            if (!jumped) end_pos = at + 1;
            break;
        }
        if (at + 1 + length > len) return -1;
        size_t need = written + (written ? 1 : 0) + length;
        if (need + 1 > out_size) return -1;
        if (written) out[written++] = '.';
        for (size_t i = 0; i < length; ++i) {
            uint8_t c = message[at + 1 + i];
            if (!label_char(c)) return -1;
            out[written++] = static_cast<char>(c);
        }
        at += 1 + length;
    }
    out[written] = '\0';
    *pos = end_pos;
    return static_cast<int>(written);
}

bool dns_parse_reply(const uint8_t* reply, size_t len, const uint8_t* query, size_t query_len,
                     const char* name, DnsAnswer* answer) {
    if (len < HEADER_SIZE || query_len < HEADER_SIZE || len < query_len) return false;
    uint16_t flags = get16(reply + 2);
    if (get16(reply) != get16(query) || !(flags & FLAG_QR) || (flags & OPCODE_AND_RCODE))
        return false;
    if (get16(reply + 4) != 1) return false;
    unsigned answers = get16(reply + 6);
    if (answers == 0) return false;
    // The question comes back as it was sent, byte for byte.
    if (memcmp(reply + HEADER_SIZE, query + HEADER_SIZE, query_len - HEADER_SIZE) != 0)
        return false;
    char wanted[DNS_NAME_SIZE];
    size_t wanted_len = strlen(name);
    if (wanted_len >= sizeof wanted) return false;
    memcpy(wanted, name, wanted_len + 1);
    if (wanted_len && wanted[wanted_len - 1] == '.') wanted[wanted_len - 1] = '\0';
    size_t pos = query_len;
    char owner[DNS_NAME_SIZE];
    for (unsigned i = 0; i < answers; ++i) {
        if (dns_expand_name(reply, len, &pos, owner, sizeof owner) < 0) return false;
        Record r;
        if (!read_record(reply, len, &pos, &r)) return false;
        // Only records about the name being followed count: no unrelated address is taken.
        if (r.klass != CLASS_IN || strcasecmp(owner, wanted) != 0) return false;
        if (r.type == TYPE_A && r.data_len == 4) {
            memcpy(answer->address, reply + r.data_at, 4);
            answer->ttl = r.ttl > 0x7FFFFFFF ? 0 : r.ttl; // a TTL with the top bit set means 0
            return true;
        }
        if (r.type != TYPE_CNAME) return false;
        size_t target = r.data_at;
        if (dns_expand_name(reply, len, &target, wanted, sizeof wanted) <= 0) return false;
        if (target != r.data_at + r.data_len) return false; // the name fills its data exactly
    }
    return false;
}
