// A GETNEXT walker for the SNMP benchmark: walks an agent's tree (or one subtree of it, so
// that two agents are walked over the same objects) with SNMPv1 GETNEXT requests, again and
// again, from one or more sockets (one request in flight on each), and prints the requests,
// the walks, the variables of one walk and the seconds it took.
//   bench_snmp_getnext_client HOST PORT COMMUNITY WALKS [WALKERS [SUBTREE]]
// SUBTREE is a dotted OID (default .1.3, the whole tree); a walk ends where it leaves it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Counted in encoded bytes, not in sub-identifiers. The buffers in build_getnext are sized from
// it, so a longer name must not get into a Walker.
constexpr size_t OID_MAX = 128;
constexpr int TIMEOUT_MS = 1000;
// Silent polls in a row that are tolerated; the sixth ends the run, after about 6 s without an
// answer.
constexpr int TIMEOUTS_MAX = 5;

// One socket and its walk. `oid` is the last name received, or the root at the start, and the next
// request asks for what follows it.
struct Walker {
    int fd = -1;
    uint8_t oid[OID_MAX];
    size_t oid_length = 0;
    uint32_t request_id = 0;
    unsigned long vars = 0; // variables of the walk under way
};

// Writes a BER length and returns the bytes used: one below 128, else 0x81 or 0x82 followed by one
// or two length bytes. 300 becomes 82 01 2C. Lengths above 65535 do not fit this form.
size_t put_length(uint8_t* out, size_t n) {
    if (n < 128) {
        out[0] = static_cast<uint8_t>(n);
        return 1;
    }
    if (n < 256) {
        out[0] = 0x81;
        out[1] = static_cast<uint8_t>(n);
        return 2;
    }
    out[0] = 0x82;
    out[1] = static_cast<uint8_t>(n >> 8);
    out[2] = static_cast<uint8_t>(n);
    return 3;
}

// Tag and length in front of the `n` bytes at body (moved up to make room).
size_t wrap(uint8_t* body, size_t n, uint8_t tag) {
    // One tag byte and at most three length bytes. The buffer at body therefore needs up to 4
    // spare bytes after its content.
    uint8_t head[4];
    head[0] = tag;
    size_t h = 1 + put_length(head + 1, n);
    memmove(body + h, body, n);
    memcpy(body, head, h);
    return h + n;
}

// Built from the inside out, because each BER header states the length of what it encloses.
// Returns the size of the finished message.
size_t build_getnext(uint8_t* out, const char* community, const Walker& w) {
    uint8_t varbind[OID_MAX + 16];
    size_t v = 0;
    memcpy(varbind, w.oid, w.oid_length);
    v = wrap(varbind, w.oid_length, 0x06);
    // A NULL value (05 00), since a GETNEXT only names an object.
    varbind[v++] = 0x05;
    varbind[v++] = 0x00;
    // The first wrap makes the name and value a varbind, the second makes the list that holds this
    // single varbind.
    v = wrap(varbind, v, 0x30);
    v = wrap(varbind, v, 0x30);
    uint8_t pdu[OID_MAX + 64];
    size_t p = 0;
    pdu[p++] = 0x02;
    pdu[p++] = 4;
    for (int i = 3; i >= 0; --i)
        pdu[p++] = static_cast<uint8_t>(w.request_id >> (8 * i));
    // Error status and error index, both the integer 0 in a request.
    const uint8_t zeros[] = {0x02, 0x01, 0x00, 0x02, 0x01, 0x00};
    memcpy(pdu + p, zeros, sizeof zeros);
    p += sizeof zeros;
    memcpy(pdu + p, varbind, v);
    // 0xA1 is the GetNextRequest tag.
    p = wrap(pdu, p + v, 0xA1);
    size_t c = strlen(community);
    size_t n = 0;
    // Version integer 0, which stands for SNMPv1, followed by the community as an octet string.
    out[n++] = 0x02;
    out[n++] = 0x01;
    out[n++] = 0x00;
    out[n++] = 0x04;
    n += put_length(out + n, c);
    memcpy(out + n, community, c);
    n += c;
    memcpy(out + n, pdu, p);
    return wrap(out, n + p, 0x30);
}

// One TLV at data[*i]: its tag, content and the index after it; false when it does not fit.
bool read_tlv(const uint8_t* data, size_t size, size_t* i, uint8_t* tag, const uint8_t** body,
              size_t* length) {
    // `*i` moves only on success, and `*body` points into data without a copy.
    if (*i + 2 > size) return false;
    *tag = data[*i];
    size_t n = data[*i + 1];
    size_t at = *i + 2;
    if (n & 0x80) {
        // Long form: the low seven bits say how many length bytes follow. With 82 01 2C, k is 2
        // and n becomes 300. At most three are taken, so n stays below 2^24 and the sums cannot
        // overflow.
        size_t k = n & 0x7F;
        if (k > 3 || at + k > size) return false;
        n = 0;
        for (size_t j = 0; j < k; ++j)
            n = n << 8 | data[at + j];
        at += k;
    }
    // `size` is that of the enclosing element, so an inner element cannot reach past its parent.
    if (at + n > size) return false;
    *body = data + at;
    *length = n;
    *i = at + n;
    return true;
}

// The parts of a response that the walk needs. `name` points into the receive buffer, so it has to
// be copied before that buffer is reused.
struct Answer {
    uint32_t request_id;
    uint32_t status;
    const uint8_t* name;
    size_t name_length;
    uint8_t value_tag;
};

// Goes down one level at a time: message, PDU, varbind list, first varbind. Each level keeps its
// own pointer, size and index, because read_tlv overwrites body and length. False at the first
// element that does not fit.
bool parse_answer(const uint8_t* data, size_t size, Answer* a) {
    uint8_t tag;
    const uint8_t* body;
    size_t length, i = 0;
    if (!read_tlv(data, size, &i, &tag, &body, &length) || tag != 0x30) return false;
    const uint8_t* m = body;
    size_t mn = length, j = 0;
    if (!read_tlv(m, mn, &j, &tag, &body, &length)) return false; // version
    if (!read_tlv(m, mn, &j, &tag, &body, &length)) return false; // community
    // 0xA2 is the response PDU; any other kind is refused.
    if (!read_tlv(m, mn, &j, &tag, &body, &length) || tag != 0xA2) return false;
    const uint8_t* p = body;
    size_t pn = length, k = 0;
    uint32_t ints[3];
    for (uint32_t& v : ints) {
        // An agent may encode an integer in another width than the request did. Adding up the
        // bytes makes 07 and 00 00 00 07 the same id.
        if (!read_tlv(p, pn, &k, &tag, &body, &length) || tag != 0x02 || length > 5) return false;
        v = 0;
        for (size_t b = 0; b < length; ++b)
            v = v << 8 | body[b];
    }
    a->request_id = ints[0];
    a->status = ints[1];
    if (!read_tlv(p, pn, &k, &tag, &body, &length) || tag != 0x30) return false;
    const uint8_t* list = body;
    size_t ln = length, l = 0;
    if (!read_tlv(list, ln, &l, &tag, &body, &length) || tag != 0x30) return false;
    const uint8_t* vb = body;
    size_t vn = length, x = 0;
    if (!read_tlv(vb, vn, &x, &tag, &a->name, &a->name_length) || tag != 0x06) return false;
    const uint8_t* value;
    size_t value_length;
    if (!read_tlv(vb, vn, &x, &a->value_tag, &value, &value_length)) return false;
    return true;
}

// Sub-identifier order of two OIDs in BER content form.
int oid_compare(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
    // Whole sub-identifiers are decoded because comparing bytes gives a wrong order: 82 00 is 256
    // and 81 80 00 is 16384, yet 82 is the larger first byte.
    size_t i = 0, j = 0;
    while (i < an && j < bn) {
        uint64_t x = 0, y = 0;
        do
            x = x << 7 | (a[i] & 0x7F);
        while (a[i++] & 0x80 && i < an);
        do
            y = y << 7 | (b[j] & 0x7F);
        while (b[j++] & 0x80 && j < bn);
        if (x != y) return x < y ? -1 : 1;
    }
    // All shared sub-identifiers are equal here: the longer OID comes later (1 or -1), and equal
    // lengths give 0.
    return (i < an) - (j < bn);
}

// A dotted OID ("1.3.6.1.2.1.2") in BER content form; 0 when it is not one.
size_t encode_oid(const char* text, uint8_t* out, size_t cap) {
    std::vector<unsigned long> arcs;
    for (const char* p = text; *p;) {
        // One dot is skipped before each number, so ".1.3" and "1.3" are the same. "1..3" and
        // "1.3." leave strtoul without digits and are refused below.
        if (*p == '.') ++p;
        char* end = nullptr;
        arcs.push_back(strtoul(p, &end, 10));
        if (end == p) return 0;
        p = end;
    }
    if (arcs.size() < 2 || arcs[0] > 2) return 0;
    // BER packs the first two arcs into one value, 40 * first + second: 1.3 becomes 43, the byte
    // 2B. The loop therefore starts at index 1.
    arcs[1] += arcs[0] * 40;
    size_t n = 0;
    for (size_t i = 1; i < arcs.size(); ++i) {
        // Ten groups of 7 bits are enough for a 64-bit number.
        uint8_t groups[10];
        size_t g = 0;
        unsigned long v = arcs[i];
        do {
            groups[g++] = static_cast<uint8_t>(v & 0x7F);
            v >>= 7;
        } while (v);
        if (n + g > cap) return 0;
        while (g > 0) {
            --g;
            // The highest group goes out first, and the top bit marks every byte but the last: 300
            // becomes 82 2C.
            out[n++] = static_cast<uint8_t>(groups[g] | (g ? 0x80 : 0));
        }
    }
    return n;
}

// Connecting a UDP socket fixes the peer, so send needs no address and datagrams from other
// senders are not delivered.
int open_socket(const char* host, int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || inet_pton(AF_INET, host, &to.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return -1;
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: %s HOST PORT COMMUNITY WALKS [WALKERS [SUBTREE]]\n", argv[0]);
        return 2;
    }
    const char* community = argv[3];
    unsigned long walks_wanted = strtoul(argv[4], nullptr, 10);
    int count = argc > 5 ? atoi(argv[5]) : 1;
    if (count < 1 || count > 64 || walks_wanted < 1) return 2;
    uint8_t root[OID_MAX];
    size_t root_length = encode_oid(argc > 6 ? argv[6] : ".1.3", root, sizeof root);
    if (root_length == 0) return 2;
    std::vector<Walker> walkers(static_cast<size_t>(count));
    std::vector<pollfd> fds(static_cast<size_t>(count));
    // Shared by all walkers, so requests on different sockets also have different ids.
    uint32_t next_id = 1;
    auto restart = [&](Walker& w) {
        memcpy(w.oid, root, root_length);
        w.oid_length = root_length;
        w.vars = 0;
    };
    auto send_request = [&](Walker& w) {
        uint8_t out[512];
        // A repeated request gets a new id too, so that a late answer to the earlier one is
        // recognised and dropped.
        w.request_id = next_id++;
        size_t n = build_getnext(out, community, w);
        return send(w.fd, out, n, 0) == static_cast<ssize_t>(n);
    };
    // `started` counts walks begun and `walks` those ended. vars_min starts at the largest value,
    // so the first finished walk replaces it.
    unsigned long requests = 0, walks = 0, started = 0, vars_min = ~0ul, vars_max = 0;
    unsigned long retries = 0;
    auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        Walker& w = walkers[static_cast<size_t>(i)];
        w.fd = open_socket(argv[1], atoi(argv[2]));
        if (w.fd < 0) {
            perror("socket");
            return 1;
        }
        fds[static_cast<size_t>(i)] = {w.fd, POLLIN, 0};
        restart(w);
        if (started < walks_wanted) {
            ++started;
            if (!send_request(w)) return 1;
            ++requests;
        } else {
            // poll ignores negative descriptors, which parks a walker that has no walk to do. The
            // real descriptor stays in Walker for the close at the end.
            fds[static_cast<size_t>(i)].fd = -1;
        }
    }
    int timeouts = 0;
    while (walks < walks_wanted) {
        int ready = poll(fds.data(), fds.size(), TIMEOUT_MS);
        if (ready < 0) return 1;
        if (ready == 0) {
            if (++timeouts > TIMEOUTS_MAX) {
                fprintf(stderr, "agent does not answer\n");
                return 1;
            }
            // Reached only when no socket at all had an event for a whole second. Each active
            // walker asks again from its current name, and these sends count as retries, not as
            // requests.
            for (size_t i = 0; i < walkers.size(); ++i)
                if (fds[i].fd >= 0 && send_request(walkers[i])) ++retries;
            continue;
        }
        timeouts = 0;
        for (size_t i = 0; i < walkers.size(); ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & POLLIN)) continue;
            Walker& w = walkers[i];
            uint8_t in[2048];
            // Does not block, because poll may report a datagram that the kernel then drops, for
            // instance for a bad checksum.
            ssize_t n = recv(w.fd, in, sizeof in, MSG_DONTWAIT);
            Answer a;
            if (n <= 0 || !parse_answer(in, static_cast<size_t>(n), &a) ||
                a.request_id != w.request_id)
                continue; // a late answer to a retried request
            // noSuchName / endOfMibView, or the first name beyond the subtree
            bool end = a.status != 0 || a.value_tag == 0x82 || a.name_length < root_length ||
                       memcmp(a.name, root, root_length) != 0;
            // Each name must come after the one asked for; an equal or earlier one would keep the
            // walk going round for ever. The length test also keeps the memcpy below within `oid`.
            if (!end && (a.name_length > OID_MAX ||
                         oid_compare(a.name, a.name_length, w.oid, w.oid_length) <= 0)) {
                fprintf(stderr, "OID not increasing after %lu variables\n", w.vars);
                return 1;
            }
            if (end) {
                ++walks;
                vars_min = w.vars < vars_min ? w.vars : vars_min;
                vars_max = w.vars > vars_max ? w.vars : vars_max;
                // With 3 walks and 2 walkers, the first to finish takes the third walk and the
                // other is parked when it ends.
                if (started >= walks_wanted) {
                    fds[i].fd = -1;
                    continue;
                }
                ++started;
                restart(w);
            } else {
                memcpy(w.oid, a.name, a.name_length);
                w.oid_length = a.name_length;
                ++w.vars;
            }
            // Sends the next step or the first request of a new walk, so each active walker again
            // has one request in flight.
            if (!send_request(w)) return 1;
            ++requests;
        }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The answer that ends a walk is not counted as a variable, so a walk over 500 variables takes
    // 501 requests, retries apart.
    printf("requests=%lu walks=%lu vars_min=%lu vars_max=%lu seconds=%.6f retries=%lu\n", requests,
           walks, vars_min, vars_max, seconds, retries);
    for (Walker& w : walkers)
        close(w.fd);
    return 0;
}
