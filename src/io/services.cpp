// Service registry: one listening socket per service, one task per accepted connection.
#include "io/dispatcher.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>

#include "io/service_peers.h"
#include "io/service_waiting.h"

EventList g_net_accepted;

namespace {
bool g_net_up = false;
uint32_t g_ipv4 = 0; // network order
bool g_ipv6 = false;

constexpr int DATAGRAM_OWN_ADDRESS_ANY = 0;

void drop_socket(Socket* s) {
    sock_destroy(s);
    delete s;
}

void open_stream_service(NetDispatcher* d, ServiceRecord* rec) {
    auto* s = new Socket;
    if (g_ipv6) rec->family = AF_INET6;
    if (!sock_open(s, rec->family, SOCK_STREAM, 0)) return drop_socket(s);
    rec->family = s->family;
    // Non-blocking, so that a connection reset before its accept never blocks the daemon.
    if (!sock_reuseaddr(s) || !sock_bind(s, rec->port, 1, nullptr) || !sock_set_nonblocking(s) ||
        !sock_listen(s, std::max(rec->backlog, SERVICE_LISTEN_BACKLOG)))
        return drop_socket(s);
    // A peer whose host vanished is found within minutes; without keepalive the connection
    // still serves, and the peer wait limit ends its stalled waits. Accepted connections take
    // the options over from the listener, without system calls of their own.
    if (!sock_keepalive(s, SOCK_KEEPALIVE_IDLE, SOCK_KEEPALIVE_INTERVAL, SOCK_KEEPALIVE_PROBES))
        perror("keepalive");
    dispatcher_add_socket(d, s);
    set_readfds(d, s->fd);
    rec->socket = s;
}

void open_datagram_service(NetDispatcher* d, ServiceRecord* rec) {
    auto* s = new Socket;
    if (g_ipv6 && rec->datagram_ipv6) rec->family = AF_INET6;
    if (!sock_open(s, rec->family, SOCK_DGRAM, 0)) return drop_socket(s);
    rec->family = s->family;
    int any = rec->bind_own_address ? DATAGRAM_OWN_ADDRESS_ANY : 1;
    if (!sock_reuseaddr(s) || !sock_bind_any(s, rec->port, 0, 0, any) || !sock_set_nonblocking(s))
        return drop_socket(s);
    int id = task_create(rec->entry, rec->stack, reinterpret_cast<intptr_t>(s), rec->argument,
                         rec->name);
    if (id < 0) return drop_socket(s);
    s->task = id;
    dispatcher_add_socket(d, s);
    rec->socket = s;
}

void open_service(NetDispatcher* d, ServiceRecord* rec) {
    if (rec->port == 0) return; // a closed service keeps its record, without a socket
    if (rec->family == 0) rec->family = AF_INET;
    if (rec->type == SOCK_STREAM)
        open_stream_service(d, rec);
    else if (rec->type == SOCK_DGRAM)
        open_datagram_service(d, rec);
}

// The record of the listener's port that takes its next connection: one with room, else a full
// one that takes newcomers, where the newcomer waits for a task (one may be freed for it) or
// gets the busy answer instead of waiting unseen in the backlog; null: the connection waits
// there.
ServiceRecord* accepting_record(NetDispatcher* d, const Socket* listener) {
    ServiceRecord* full = nullptr;
    for (auto& r : d->services) {
        if (r->port != listener->port || r->type != SOCK_STREAM) continue;
        if (r->family != AF_INET && r->family != AF_INET6) continue;
        if (service_has_room(r.get())) return r.get();
        if (!full && service_takes_newcomers_when_full(r.get())) full = r.get();
    }
    return full;
}
} // namespace

bool service_task_serves(int task, const ServiceRecord* rec) {
    return task_service(task) == rec;
}

bool service_takes_newcomers_when_full(const ServiceRecord* rec) {
    return rec->peer_limit > 0;
}

bool service_has_room(const ServiceRecord* rec) {
    return rec->limit < 0 || rec->running < rec->limit;
}

bool service_task_start(NetDispatcher* d, ServiceRecord* rec, Socket* s, const in6_addr& peer) {
    int id = task_create(rec->entry, rec->stack, reinterpret_cast<intptr_t>(s), rec->argument,
                         rec->name);
    if (id < 0) return false;
    s->task = id;
    rec->running++;
    task_set_service(id, rec, &rec->running);
    service_peer_hold(rec, id, peer);
    dispatcher_add_socket(d, s);
    return true;
}

void net_set_up(uint32_t ipv4_addr) {
    g_net_up = true;
    g_ipv4 = ipv4_addr;
}
void net_set_address(uint32_t ipv4_addr) {
    g_ipv4 = ipv4_addr;
}
uint32_t net_local_ipv4() {
    return g_ipv4;
}
bool net_is_up() {
    return g_net_up;
}
void net_set_down() {
    g_net_up = false;
}
void net_set_ipv6(bool on) {
    g_ipv6 = on;
}

ServiceRecord* service_register(const ServiceRecord& record) {
    NetDispatcher* d = net_dispatcher();
    d->services.push_back(std::make_unique<ServiceRecord>(record));
    ServiceRecord* rec = d->services.back().get();
    rec->running = 0;
    rec->socket = nullptr;
    if (d->built) open_service(d, rec);
    return rec;
}

void service_set_port(ServiceRecord* rec, uint16_t port) {
    NetDispatcher* d = net_dispatcher();
    if (rec->socket) {
        clr_readfds(d, rec->socket->fd);
        dispatcher_remove_socket(d, rec->socket);
        drop_socket(rec->socket);
        rec->socket = nullptr;
    }
    rec->port = port;
    if (d->built) open_service(d, rec);
}

ServiceRecord* service_find(uint16_t port, int type) {
    for (auto& rec : net_dispatcher()->services)
        if (rec->port == port && rec->type == type) return rec.get();
    return nullptr;
}

void service_table_build(NetDispatcher* d) {
    if (d->built || !net_is_up() || g_ipv4 == htonl(INADDR_ANY)) return;
    net_ip_filter_apply(1);
    for (auto& rec : d->services)
        open_service(d, rec.get());
    d->built = 1;
}

int service_accept(NetDispatcher* d, Socket* listener) {
    ServiceRecord* rec = accepting_record(d, listener);
    if (!rec) return 0;
    auto* s = new Socket;
    if (!sock_accept(s, listener->fd)) {
        drop_socket(s);
        return 2;
    }
    in6_addr peer = service_peer_address(s->peer);
    // A client that holds its share already, or one for which no task can be made now, waits.
    if (!service_has_room(rec) || !service_peer_admitted(rec, peer, service_task_serves) ||
        !service_task_start(d, rec, s, peer))
        service_refuse(d, rec, s, peer);
    return 1;
}
