// Socket life: open, bind, listen, accept, connect, shutdown with drain, close.
#include "io/socket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include "io/dispatcher.h"
#include "io/dispatcher_entries.h"
#include "platform/platform.h"

namespace {
const char* g_wired_ifname = "eth0";

bool in_task() {
    return task_current_id() >= 0;
}

bool sock_set_flag(Socket* s, int option) {
    int on = 1;
    return s->fd >= 0 && setsockopt(s->fd, SOL_SOCKET, option, &on, sizeof on) == 0;
}

// A length of 0 marks the address as unknown; sock_local then asks again.
void refresh_local(Socket* s) {
    s->local_len = sizeof s->local;
    if (getsockname(s->fd, reinterpret_cast<sockaddr*>(&s->local), &s->local_len) < 0)
        s->local_len = 0;
}

// The dispatcher must let go of the descriptor before it is closed: the kernel hands the same
// number to the next socket opened, which would inherit the old entries. The -1 at the end makes
// later closes do nothing.
void close_fd(Socket* s) {
    clr_readfds(net_dispatcher(), s->fd);
    clr_writefds(net_dispatcher(), s->fd);
    dispatcher_forget_fd(net_dispatcher(), s->fd);
    if (s->device)
        devio_close(s->fd);
    else
        close(s->fd);
    s->fd = -1;
}

// Waits until the socket is readable again, at most until `deadline`; false when the time is up.
bool wait_readable_until(Socket* s, Ticks deadline) {
    // Worked out anew for each wait, so that several waits together keep to one deadline.
    Ticks left = deadline - clock_ticks();
    return left > 0 && sock_wait(s, 0, 0, static_cast<int32_t>(left)) == TCP_OK;
}

// Discards the rest of the peer's input, until its end, an error or the drain's time limit.
// The bytes land in one static buffer that every drain shares: they are thrown away, so the
// drains of several tasks may overwrite each other, and a task ended mid-drain holds nothing.
void drain_input(Socket* s) {
    static uint8_t discard[SOCK_DRAIN_BUFFER];
    constexpr int READS_PER_TURN = 8; // then the other tasks get their turn
    // Fixed at the start: input does not extend it, unlike the limit of a lingering socket.
    const Ticks deadline = clock_ticks() + SOCK_DRAIN_LIMIT;
    for (int reads = 0;; ++reads) {
        ssize_t n = recv(s->fd, discard, sizeof discard, MSG_DONTWAIT);
        if (n > 0) {
            // A peer that sends without pause never gets the loop to the wait below, so the time
            // is checked here as well.
            if (clock_ticks() >= deadline) return;
            if (reads % READS_PER_TURN == READS_PER_TURN - 1) task_yield();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && wait_readable_until(s, deadline))
            continue;
        // At the end of the peer's input there is nothing left to shut down for reading.
        if (n == 0) s->shutdown |= SHUT_BIT_READ;
        return; // end of input, an error, or the time is up
    }
}

bool set_tcp_option(int fd, int option, int value) {
    return setsockopt(fd, IPPROTO_TCP, option, &value, sizeof value) == 0;
}
} // namespace

Socket::Socket() {
    sock_init(this);
}

// The last resort for a descriptor still open. After sock_close, sock_destroy or sock_move it is
// -1 and nothing happens.
Socket::~Socket() {
    if (fd >= 0) close_fd(this);
}

// Keeps the pointer, not a copy: the name must stay valid as long as sockets use it. Sockets
// initialised earlier keep the old one.
void sock_set_wired_ifname(const char* name) {
    g_wired_ifname = name;
}

// Overwrites the descriptor without closing it, so it is not for an open socket. Family, type and
// the shutdown bits are left to sock_open and sock_accept.
void sock_init(Socket* s) {
    s->fd = -1;
    s->task = -1;
    s->callback = nullptr;
    s->callback_data = nullptr;
    s->listening = 0;
    s->connected = 0;
    s->device = 0;
    s->paused = 0;
    s->ifname = g_wired_ifname;
    s->peer_len = 28;
}

bool sock_open(Socket* s, int family, int type, int protocol) {
    int fd = socket(family, type | SOCK_CLOEXEC, protocol);
    // Without IPv6 in the kernel the socket becomes an IPv4 one. Callers must go by s->family
    // afterwards, not by the family they asked for.
    if (fd < 0 && family == AF_INET6) {
        family = AF_INET;
        fd = socket(family, type | SOCK_CLOEXEC, protocol);
    }
    if (fd < 0) return false;
    s->fd = fd;
    s->family = family;
    s->type = type;
    s->shutdown = 0;
    return true;
}

bool sock_open_file(Socket* s, const char* path, int flags) {
    if (s->fd != -1) return false;
    int fd = devio_open(path, flags);
    if (fd < 0) return false;
    s->fd = fd;
    s->open_flags = flags;
    // Makes close_fd use devio_close instead of close.
    s->device = 1;
    s->connected = 1;
    return true;
}

bool sock_reuseaddr(Socket* s) {
    return sock_set_flag(s, SO_REUSEADDR);
}

bool sock_set_nonblocking(Socket* s) {
    int flags = fcntl(s->fd, F_GETFL);
    return flags >= 0 && fcntl(s->fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Only for TCP over IP. Times are in seconds: idle 60, interval 10 and 3 probes give up a silent
// peer after about 60 + 3 * 10 = 90 seconds. On false, some of the options may already be set.
bool sock_keepalive(Socket* s, int idle, int interval, int probes) {
    if (s->fd < 0 || s->type != SOCK_STREAM || (s->family != AF_INET && s->family != AF_INET6))
        return false;
    return sock_set_flag(s, SO_KEEPALIVE) && set_tcp_option(s->fd, TCP_KEEPIDLE, idle) &&
           set_tcp_option(s->fd, TCP_KEEPINTVL, interval) &&
           set_tcp_option(s->fd, TCP_KEEPCNT, probes);
}

// `any` matters only for IPv4, where it chooses between all addresses and the own one. IPv6 binds
// to all addresses (the zeroed `addr`) except in the link-local case.
bool sock_bind(Socket* s, uint32_t port, int any, const sockaddr_in6* scope) {
    s->port = port;
    sockaddr_storage addr{};
    socklen_t len;
    if (s->family == AF_INET6) {
        auto* a6 = reinterpret_cast<sockaddr_in6*>(&addr);
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(static_cast<uint16_t>(port));
        auto* peer6 = reinterpret_cast<const sockaddr_in6*>(&s->peer);
        // A link-local address means something only together with its interface, so the scope's
        // address and id are taken over. The peer must have been set before the bind for this to
        // apply.
        if (scope && s->peer.ss_family == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(&peer6->sin6_addr)) {
            a6->sin6_addr = scope->sin6_addr;
            a6->sin6_scope_id = scope->sin6_scope_id;
        }
        len = sizeof(sockaddr_in6);
    } else {
        auto* a4 = reinterpret_cast<sockaddr_in*>(&addr);
        a4->sin_family = AF_INET;
        a4->sin_port = htons(static_cast<uint16_t>(port));
        a4->sin_addr.s_addr = any ? htonl(INADDR_ANY) : net_local_ipv4();
        len = sizeof(sockaddr_in);
    }
    // Has to come before the bind, which otherwise fails while old connections on the port are in
    // TIME_WAIT.
    if (!sock_reuseaddr(s)) return false;
    if (bind(s->fd, reinterpret_cast<sockaddr*>(&addr), len) < 0) return false;
    // With port 0 the kernel picks one: s->local then holds the real port, while s->port stays 0.
    refresh_local(s);
    return true;
}

// Other sockets than TCP ones have no listen call and only get the mark.
bool sock_listen(Socket* s, int backlog) {
    if ((s->family == AF_INET || s->family == AF_INET6) && s->type == SOCK_STREAM) {
        if (listen(s->fd, backlog) < 0) return false;
    }
    s->listening = 1;
    return true;
}

bool sock_accept(Socket* s, int listen_fd) {
    s->peer_len = sizeof s->peer;
    // Non-blocking from the start, and the peer's address from the accept itself: every
    // system call saved here is saved once per connection.
    int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&s->peer), &s->peer_len,
                     SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return false;
    s->fd = fd;
    s->local_len = 0; // asked for on first use (sock_local)
    s->family = s->peer.ss_family;
    s->type = SOCK_STREAM;
    s->shutdown = 0;
    event_fire(g_net_accepted, 0);
    return true;
}

// Asks the kernel only while the address is unknown, which spares accepted connections the call if
// nobody needs it. If it cannot be had, the result is all zero instead of an old address.
const sockaddr_storage& sock_local(Socket* s) {
    if (s->local_len == 0 && s->fd >= 0) refresh_local(s);
    if (s->local_len == 0) s->local = {};
    return s->local;
}

// The address comes in network byte order, the port in host order.
void sock_set_peer_ipv4(Socket* s, uint32_t addr_net, uint16_t port) {
    s->peer = {};
    auto* a4 = reinterpret_cast<sockaddr_in*>(&s->peer);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    a4->sin_addr.s_addr = addr_net;
    s->peer_len = sizeof(sockaddr_in);
}

void sock_set_peer_addr(Socket* s, const sockaddr* addr, socklen_t len) {
    s->peer = {};
    if (len > sizeof s->peer) len = sizeof s->peer;
    memcpy(&s->peer, addr, len);
    s->peer_len = len;
}

// Inside a task, a TCP connect waits up to `timeout` ticks, or PEER_WAIT_LIMIT for 0. A negative
// timeout, another kind of socket or a caller outside a task gets one plain connect. On failure
// the descriptor stays open.
bool sock_connect(Socket* s, int32_t timeout) {
    auto* peer = reinterpret_cast<sockaddr*>(&s->peer);
    bool inet_stream = (s->family == AF_INET || s->family == AF_INET6) && s->type == SOCK_STREAM;
    if (!inet_stream || !in_task() || timeout < 0) {
        if (connect(s->fd, peer, s->peer_len) < 0) return false;
        s->connected = 1;
        return true;
    }
    // A connect in progress must never block the daemon thread: wait for writability.
    if (!sock_set_nonblocking(s)) return false;
    // The sizes of sockaddr_in6 and sockaddr_in.
    socklen_t len = s->peer.ss_family == AF_INET6 ? 28 : 16;
    const Ticks start = clock_ticks();
    const int32_t limit = timeout > 0 ? timeout : PEER_WAIT_LIMIT;
    for (;;) {
        // Calling connect again asks how the attempt stands: EALREADY while it is under way, 0 or
        // EISCONN once it is made, another error if it failed.
        if (connect(s->fd, peer, len) == 0 || errno == EISCONN) break;
        if (errno != EINPROGRESS && errno != EALREADY && errno != EINTR) return false;
        Ticks left = start + limit - clock_ticks();
        if (left <= 0) return false;
        // A wait that merely timed out does not end the loop: connect is asked once more, so a
        // connection made at the last moment still counts.
        if (sock_wait(s, 1, 0, static_cast<int32_t>(left)) == TCP_ERR) return false;
    }
    s->connected = 1;
    return true;
}

// `how` is 0 for reading and 1 for writing. The socket also leaves the dispatcher's read and write
// sets. The bits in s->shutdown see to it that each direction is shut down once; a repeated call
// still returns true.
bool sock_shutdown(Socket* s, int how, int drain) {
    if (s->fd < 0) return false;
    clr_readfds(net_dispatcher(), s->fd);
    clr_writefds(net_dispatcher(), s->fd);
    if (how == 0) {
        if (!(s->shutdown & SHUT_BIT_READ)) {
            shutdown(s->fd, SHUT_RD);
            s->shutdown |= SHUT_BIT_READ;
        }
    } else if (how == 1) {
        if (!(s->shutdown & SHUT_BIT_WRITE)) {
            shutdown(s->fd, SHUT_WR);
            s->shutdown |= SHUT_BIT_WRITE;
            // Nothing to drain once the peer's input has ended.
            if (drain && in_task() && s->family != 0 && !(s->shutdown & SHUT_BIT_READ))
                drain_input(s);
        }
    }
    return true;
}

bool sock_shutdown_both(Socket* s, int drain) {
    // Writing goes first: the drain needs the reading side open and would be skipped after the
    // other call.
    bool ok = sock_shutdown(s, 1, drain);
    return sock_shutdown(s, 0, drain) && ok;
}

void sock_close(Socket* s, int linger_on, int linger_seconds) {
    if (s->fd < 0) return;
    if (linger_on) {
        // With 0 seconds the close resets the connection and drops unsent data; with more, it may
        // block for that long until the data is out.
        linger l{1, linger_seconds};
        setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close_fd(s);
    s->connected = 0;
}

// Frees no memory and may be called again. A connection whose writing side was not shut down is
// aborted; after a shutdown it closes normally, so that an answer already sent is not lost.
void sock_destroy(Socket* s) {
    s->unlink();
    if (s->fd >= 0) {
        if (!(s->shutdown & SHUT_BIT_WRITE) && s->family != 0) {
            linger l{1, 0}; // abortive close: the peer learns at once
            setsockopt(s->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        close_fd(s);
    }
    s->listening = 0;
    s->connected = 0;
    s->task = -1;
}

// Callbacks, task, port and local address stay behind. `to` must not hold a descriptor, as it
// would be overwritten unclosed.
void sock_move(Socket* to, Socket* from) {
    to->fd = from->fd;
    to->family = from->family;
    to->type = from->type;
    to->shutdown = from->shutdown;
    to->peer = from->peer;
    to->peer_len = from->peer_len;
    to->connected = from->connected;
    // From here on only `to` may close the descriptor.
    from->fd = -1;
}

// Only for sockets made with new; the pointer is dead afterwards. sock_close has to come before
// sock_destroy, which would otherwise abort a connection not yet shut down for writing.
void sock_delete(Socket* s) {
    if (!s) return;
    sock_close(s, 0, 0);
    dispatcher_remove_socket(net_dispatcher(), s);
    sock_destroy(s);
    delete s;
}
