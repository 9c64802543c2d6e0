// Local (UNIX datagram), netlink and multicast sockets.
#include "io/socket.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/netlink.h>
#include <string>
#include <sys/un.h>
#include <unistd.h>

#include "io/dispatcher.h"
#include "platform/platform.h"

namespace {
// sun_path holds 108 bytes on Linux; 107 leaves room for the terminating zero.
constexpr size_t UNIX_BIND_MAX = 107;
constexpr size_t UNIX_CONNECT_MAX = 105;
constexpr int WIFI_CTRL_ATTEMPTS = 15;
constexpr int32_t WIFI_CTRL_RETRY_TICKS = 50;
constexpr int NETLINK_RX_SIZE = 4096;
constexpr int NETLINK_STOPPED = -6;

// Keeps the made-up names of one process apart; the process id in the name keeps processes apart.
int g_unix_counter = 0;

// A path longer than `max` is refused, not cut. The zero after the path comes from the memset, so
// `max` must stay below the size of sun_path.
bool unix_address(sockaddr_un* addr, const std::string& path, size_t max) {
    if (path.size() > max) return false;
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    memcpy(addr->sun_path, path.c_str(), path.size());
    return true;
}
} // namespace

// Without a path the socket gets a name of its own, since a datagram peer can only answer a bound
// address. A path that is too long leaves the socket as it was; a failed bind closes it, even if
// the caller had opened it.
bool unix_sock_bind(Socket* s, const char* path) {
    std::string where;
    if (path) {
        where = sys_path(path);
    } else {
        char name[64];
        snprintf(name, sizeof name, "/var/unixsock_%d-%d", static_cast<int>(getpid()),
                 g_unix_counter++);
        where = sys_path(name);
    }
    sockaddr_un addr;
    if (!unix_address(&addr, where, UNIX_BIND_MAX)) return false;
    if (s->fd < 0 && !sock_open(s, AF_UNIX, SOCK_DGRAM, 0)) return false;
    auto* sa = reinterpret_cast<sockaddr*>(&addr);
    int r = bind(s->fd, sa, sizeof addr);
    // A socket file outlives its socket, so a name used before is still taken. It is removed and
    // the bind tried once more.
    if (r < 0 && errno == EADDRINUSE) {
        unlink(where.c_str());
        r = bind(s->fd, sa, sizeof addr);
    }
    if (r < 0) {
        sock_close(s, 0, 0);
        return false;
    }
    memcpy(&s->local, &addr, sizeof addr);
    s->local_len = sizeof addr;
    return true;
}

// The socket must be open already. Connecting a datagram socket only fixes its destination,
// without a handshake. A failure leaves the descriptor open and bound, so that wifi_ctrl_open can
// try again with the same socket.
bool unix_sock_connect(Socket* s, const char* path) {
    sockaddr_un addr;
    if (!unix_address(&addr, sys_path(path), UNIX_CONNECT_MAX)) return false;
    sock_set_peer_addr(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (connect(s->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return false;
    s->connected = 1;
    return true;
}

// The socket returned is the caller's and is already with the dispatcher; null means that nothing
// is left open. The bind is done once, only the connect is repeated.
Socket* wifi_ctrl_open(const char* ifname) {
    auto* s = new Socket;
    char path[128];
    snprintf(path, sizeof path, "/var/wifi/%s", ifname);
    if (unix_sock_bind(s, nullptr)) {
        for (int attempt = 0; attempt < WIFI_CTRL_ATTEMPTS; attempt++) {
            // No wait before the first attempt: 15 attempts have 14 waits between them, 14 * 50 =
            // 700 ticks at most.
            if (attempt > 0) task_wait(0, WIFI_CTRL_RETRY_TICKS);
            if (unix_sock_connect(s, path)) {
                s->task = task_current_id();
                dispatcher_add_socket(net_dispatcher(), s);
                return s;
            }
        }
    }
    // After a failed bind the descriptor is gone and this does nothing. After failed connects it
    // closes normally, and sock_destroy then finds no descriptor to abort.
    sock_close(s, 0, 0);
    sock_destroy(s);
    delete s;
    return nullptr;
}

// ---- Netlink --------------------------------------------------------------------------

NetlinkSocket::~NetlinkSocket() {
    free(rx);
}

// Opens no descriptor: the caller does so before netlink_bind. sock_init comes first because it
// resets the task to -1. If the buffer cannot be had, the socket is still returned and
// netlink_receive answers IO_ERROR.
NetlinkSocket* netlink_sock_init(NetlinkSocket* s, NetlinkCallback callback) {
    sock_init(s);
    s->task = task_current_id();
    s->rx = static_cast<uint8_t*>(malloc(NETLINK_RX_SIZE));
    s->rx_size = s->rx ? NETLINK_RX_SIZE : 0;
    s->on_message = callback;
    return s;
}

void netlink_sock_destroy(NetlinkSocket* s) {
    free(s->rx);
    // Cleared so that the destructor does not free the buffer a second time.
    s->rx = nullptr;
    s->rx_size = 0;
    sock_destroy(s);
}

bool netlink_bind(NetlinkSocket* s, uint32_t groups) {
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    // The task's id serves as the netlink port id, so netlink_sock_init must have run before. The
    // kernel refuses an id already bound for the same netlink protocol.
    addr.nl_pid = static_cast<uint32_t>(s->task);
    addr.nl_groups = groups;
    if (bind(s->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) return false;
    s->port = addr.nl_pid;
    return true;
}

// Handles one datagram, which may hold several messages. Returns 0 when it has been gone through,
// IO_ERROR without a buffer or when receiving fails, and NETLINK_STOPPED at an error message or
// when the callback returns a negative value.
int netlink_receive(NetlinkSocket* s) {
    if (!s->rx) return IO_ERROR;
    sockaddr_nl sender{};
    iovec iov{s->rx, static_cast<size_t>(s->rx_size)};
    msghdr msg{};
    msg.msg_name = &sender;
    msg.msg_namelen = sizeof sender;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n = recvmsg(s->fd, &msg, MSG_DONTWAIT);
    // Waits only once: if there is still nothing to read afterwards, the result is IO_ERROR.
    if (n < 0 && errno == EAGAIN) {
        sock_wait(s, 0, 0, 0);
        msg.msg_namelen = sizeof sender;
        n = recvmsg(s->fd, &msg, MSG_DONTWAIT);
    }
    if (n < 0) return IO_ERROR;
    size_t left = static_cast<size_t>(n);
    const uint8_t* p = s->rx;
    while (left >= sizeof(nlmsghdr)) {
        auto* h = reinterpret_cast<const nlmsghdr*>(p);
        // A length below the header's could keep the loop on the same spot (0 gives a step of 0);
        // one above `left` would lead past the bytes received.
        if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > left) break;
        if (h->nlmsg_type == NLMSG_DONE) break;
        if (h->nlmsg_type == NLMSG_ERROR || !s->on_message) return NETLINK_STOPPED;
        if (s->on_message(reinterpret_cast<const sockaddr*>(&sender), h) < 0)
            return NETLINK_STOPPED;
        size_t step = NLMSG_ALIGN(h->nlmsg_len);
        // Messages start at multiples of 4. With 50 bytes, a first message of 20 leaves 30; a
        // second of 30 gives a step of 32, more than is left. Stopping here keeps the unsigned
        // `left` from wrapping round.
        if (step >= left) break;
        p += step;
        left -= step;
    }
    return 0;
}

// ---- Multicast --------------------------------------------------------------------------

bool sock_multicast_ttl(Socket* s, int ttl) {
    unsigned char value = static_cast<unsigned char>(ttl);
    return setsockopt(s->fd, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value) == 0;
}

// `group_net` is in network byte order; the broadcast address means that no group is joined. On
// failure the descriptor stays open for the caller to close.
bool sock_bind_multicast(Socket* s, uint32_t port, uint32_t group_net, int dontroute) {
    s->port = port;
    uint32_t own = net_local_ipv4();
    // Provisional, without a port: getsockname replaces it after the bind.
    s->local = {};
    auto* local = reinterpret_cast<sockaddr_in*>(&s->local);
    local->sin_family = AF_INET;
    local->sin_addr.s_addr = own;
    s->local_len = sizeof(sockaddr_in);
    if (!sock_reuseaddr(s) || !sock_multicast_ttl(s, 1)) return false;
    bool group = group_net != htonl(INADDR_BROADCAST);
    if (group) {
        unsigned char off = 0;
        setsockopt(s->fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off);
    }
    if (dontroute) {
        int on = 1;
        setsockopt(s->fd, SOL_SOCKET, SO_DONTROUTE, &on, sizeof on);
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<uint16_t>(port));
    // Bound to every address: a socket bound to the own address would not get datagrams sent to
    // the group.
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s->fd, reinterpret_cast<sockaddr*>(&any), sizeof any) < 0) return false;
    if (group) {
        ip_mreq m{};
        m.imr_multiaddr.s_addr = group_net;
        // Joins on the interface with the own address instead of one picked by the routing table.
        m.imr_interface.s_addr = own;
        if (setsockopt(s->fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) < 0) return false;
    }
    s->local_len = sizeof s->local;
    getsockname(s->fd, reinterpret_cast<sockaddr*>(&s->local), &s->local_len);
    return true;
}

// `any` counts only without multicast. With it, the broadcast address is passed, so the port is
// bound but no group joined.
bool sock_bind_any(Socket* s, uint32_t port, int multicast, int dontroute, int any) {
    if (!multicast) return sock_bind(s, port, any, nullptr);
    return sock_bind_multicast(s, port, htonl(INADDR_BROADCAST), dontroute);
}

// The caller owns the socket returned. Whichever step fails, sock_destroy closes what was opened
// and the result is null.
Socket* multicast_socket_create(uint32_t group_net, uint32_t port) {
    auto* s = new Socket;
    if (sock_open(s, AF_INET, SOCK_DGRAM, 0) && sock_set_nonblocking(s) && sock_reuseaddr(s) &&
        sock_bind_multicast(s, port, group_net, 1)) {
        s->task = task_current_id();
        dispatcher_add_socket(net_dispatcher(), s);
        return s;
    }
    sock_destroy(s);
    delete s;
    return nullptr;
}
