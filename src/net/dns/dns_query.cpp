// One A query to each configured name server in turn, over a UDP socket owned by the task.
#include "net/dns/dns_internal.h"

#include "io/net.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"

#include <cstring>
#include <sys/random.h>

namespace {

constexpr int32_t REPLY_TIMEOUT = 100; // ticks per server
constexpr uint16_t DNS_PORT = 53;

bool is_zero(const uint8_t a[4]) {
    return (a[0] | a[1] | a[2] | a[3]) == 0;
}

// Query ids are unpredictable, so that an off-path sender cannot guess the next one.
uint16_t next_query_id() {
    static uint16_t fallback = 0;
    uint16_t id;
    if (getrandom(&id, sizeof id, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof id)) return id;
    fallback =
        static_cast<uint16_t>(fallback * 25173u + 13849u + static_cast<uint16_t>(clock_ticks()));
    return fallback;
}

// The servers asked, in order: primary then secondary, else the gateway alone.
int server_list(uint32_t servers[2]) {
    int n = 0;
    for (const uint8_t* a : {g_params.dns_primary, g_params.dns_secondary})
        if (!is_zero(a)) memcpy(&servers[n++], a, 4);
    Ipv4Settings own = ip_settings();
    if (n == 0 && !is_zero(own.gateway)) memcpy(&servers[n++], own.gateway, 4);
    return n;
}

// Waits up to the time-out for the matching reply; other datagrams are dropped meanwhile.
bool await_reply(Socket* s, const uint8_t* query, size_t query_len, const char* name,
                 DnsAnswer* answer) {
    Ticks deadline = clock_ticks() + REPLY_TIMEOUT;
    for (;;) {
        Ticks left = deadline - clock_ticks();
        if (left <= 0) return false;
        Buffer reply;
        int n = sock_recv_datagram(s, &reply, static_cast<int32_t>(left), nullptr);
        if (n < 0) return false;
        bool ok = dns_parse_reply(reply.data, static_cast<size_t>(reply.length), query, query_len,
                                  name, answer);
        buffer_release(&reply);
        if (ok) return true;
    }
}

// Asks one server; false when the socket could not be pointed at it (the query ends then).
bool ask(Socket* s, uint32_t server, const char* name, DnsAnswer* answer, bool* answered) {
    *answered = false;
    sock_set_peer_ipv4(s, server, DNS_PORT);
    if (!sock_connect(s, 0)) return false;
    uint8_t query[DNS_QUERY_MAX];
    size_t len = dns_build_query(query, sizeof query, name, next_query_id());
    if (len == 0) return true;
    if (sock_send_datagram(s, query, len, 1) != static_cast<int>(len)) return true;
    *answered = await_reply(s, query, len, name, answer);
    return true;
}

} // namespace

int dns_query(const char* name, uint8_t out[4]) {
    if (task_current_id() < 0) return 0;
    uint32_t servers[2];
    int count = server_list(servers);
    if (count == 0) return 0;
    Socket* s = new Socket;
    if (!sock_open(s, AF_INET, SOCK_DGRAM, 0) || !sock_set_nonblocking(s)) {
        sock_delete(s);
        return 0;
    }
    s->task = task_current_id();
    dispatcher_add_socket(net_dispatcher(), s);
    int result = 0;
    for (int i = 0; i < count && !result; ++i) {
        DnsAnswer answer{};
        bool answered = false;
        if (!ask(s, servers[i], name, &answer, &answered)) break;
        if (!answered) continue;
        dns_cache_enter(name, answer.address, answer.ttl);
        memcpy(out, answer.address, 4);
        result = 1;
    }
    sock_delete(s);
    return result;
}
