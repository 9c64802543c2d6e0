// FTP data connections: PORT and EPRT prepare an active connection to the control peer,
// PASV and EPSV accept the control peer's connection; TLS on the data stream when asked.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <new>

#include "ftp/ftp_replies.h"
#include "ftp/ftp_session.h"
#include "io/socket.h"
#include "net/ipconfig/ipconfig.h"

namespace {

// The IPv4 address of an IPv4 or IPv4-mapped IPv6 socket address (network order); false for
// other addresses.
bool ipv4_of(const sockaddr_storage& a, uint32_t* out) {
    if (a.ss_family == AF_INET) {
        *out = reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr;
        return true;
    }
    if (a.ss_family == AF_INET6) {
        const auto& a6 = reinterpret_cast<const sockaddr_in6&>(a);
        if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) {
            // A mapped address keeps its IPv4 part in the last 4 of 16 bytes, already in network
            // order.
            memcpy(out, a6.sin6_addr.s6_addr + 12, 4);
            return true;
        }
    }
    return false;
}

// Whether `a` names the same host as the control connection's peer: data connections go
// to or come from that host only, so the server cannot be used to reach a third one.
bool is_control_peer(const FtpSession* s, const sockaddr_storage& a) {
    const sockaddr_storage& peer = s->socket->peer;
    uint32_t x, y;
    // Ports are not compared, only hosts. Going through IPv4 first lets a PORT address match a
    // control peer that is seen as an IPv4-mapped IPv6 address.
    if (ipv4_of(a, &x) && ipv4_of(peer, &y)) return x == y;
    if (a.ss_family == AF_INET6 && peer.ss_family == AF_INET6)
        return memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                      &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, 16) == 0;
    return false;
}

// A new socket bound to the data port (any port when that one is taken), on the control
// connection's local address.
Socket* active_socket(FtpSession* s, int family) {
    auto* d = new (std::nothrow) Socket;
    if (!d) return nullptr;
    if (!sock_open(d, family, SOCK_STREAM, 0) || !sock_reuseaddr(d)) {
        sock_delete(d);
        return nullptr;
    }
    sockaddr_storage local = sock_local(s->socket);
    // An address of the other family cannot be bound here, so the zeroed structure stands in: the
    // wildcard address. The family is set again below because zeroing clears it.
    if (local.ss_family != family) local = sockaddr_storage{};
    local.ss_family = static_cast<sa_family_t>(family);
    socklen_t len = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    auto* sa = reinterpret_cast<sockaddr*>(&local);
    if (family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = htons(s->data_port);
    else
        reinterpret_cast<sockaddr_in*>(&local)->sin_port = htons(s->data_port);
    // The port is written into the same structure that is bound again below, so the second try
    // keeps the address and lets the system choose the port.
    if (bind(d->fd, sa, len) < 0) {
        if (family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = 0;
        else
            reinterpret_cast<sockaddr_in*>(&local)->sin_port = 0;
        if (bind(d->fd, sa, len) < 0) {
            sock_delete(d);
            return nullptr;
        }
    }
    return d;
}

void set_active(FtpSession* s, const sockaddr_storage& peer) {
    // A new PORT or EPRT replaces whatever connection an earlier command prepared. If no socket
    // can be made, s->data stays null and ftp_data_ready reports false.
    ftp_data_drop(s);
    Socket* d = active_socket(s, peer.ss_family);
    if (!d) return; // the transfer answers 425
    sock_set_peer_addr(d, reinterpret_cast<const sockaddr*>(&peer),
                       peer.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    // The socket is only addressed so far; ftp_data_ready connects it when a transfer starts, and
    // passive = 0 tells it that this is still to be done.
    s->data = d;
    s->passive = 0;
}

// A listening socket of `family` on the control connection's local address, any port.
Socket* passive_listener(FtpSession* s, int family) {
    auto* l = new (std::nothrow) Socket;
    if (!l) return nullptr;
    sockaddr_storage local = sock_local(s->socket);
    if (local.ss_family != family) local = sockaddr_storage{};
    local.ss_family = static_cast<sa_family_t>(family);
    if (family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = 0;
    else
        reinterpret_cast<sockaddr_in*>(&local)->sin_port = 0;
    socklen_t len = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    // The steps run in order and stop at the first failure. The family is checked because the
    // address and its length were built for the requested one, and bind would not fit another.
    if (!sock_open(l, family, SOCK_STREAM, 0) || l->family != family ||
        bind(l->fd, reinterpret_cast<sockaddr*>(&local), len) < 0 || listen(l->fd, 1) < 0) {
        sock_delete(l);
        return nullptr;
    }
    // getsockname reads the length as the buffer size and then overwrites it. The call is needed
    // because port 0 was bound: only now is the port known that local_port hands to the reply.
    l->local_len = sizeof l->local;
    getsockname(l->fd, reinterpret_cast<sockaddr*>(&l->local), &l->local_len);
    return l;
}

int local_port(const Socket* l) {
    return ntohs(
        static_cast<uint16_t>(sockaddr_port(reinterpret_cast<const sockaddr*>(&l->local))));
}

// Waits for the control peer's connection on `l` within the data time limit (and the
// control connection's deadline, before the log-in); connections from other hosts are closed
// unread. The accepted socket, or null.
Socket* accept_control_peer(FtpSession* s, Socket* l) {
    Ticks deadline = clock_ticks() + FTP_DATA_TIME_LIMIT;
    // A deadline of 0 means that the control connection has none; otherwise the earlier of the two
    // limits counts.
    if (s->socket && s->socket->deadline != 0 && s->socket->deadline < deadline)
        deadline = s->socket->deadline;
    for (;;) {
        auto* d = new (std::nothrow) Socket;
        if (!d) return nullptr;
        // Accept is tried before waiting, which relies on the listener being non-blocking, as
        // passive() has made it. A connection that is already queued is thus taken at once.
        if (sock_accept(d, l->fd)) {
            if (is_control_peer(s, d->peer) && sock_set_nonblocking(d)) return d;
            sock_delete(d);
            continue;
        }
        delete d;
        // The remaining time is worked out anew each round, so repeated waits add up to the one
        // limit and do not restart it.
        int32_t left = static_cast<int32_t>(deadline - clock_ticks());
        if (left <= 0) return nullptr;
        // A wait that ends without TCP_ERR leads back to accept; if it merely ran out of time, the
        // check above ends the loop.
        uint32_t ev = sock_wait(l, 0, 0, left);
        if (ev & TCP_ERR) return nullptr;
    }
}

void passive(FtpSession* s, int family, bool extended) {
    ftp_data_drop(s);
    Socket* l = passive_listener(s, family);
    if (!l) return ftp_reply(s, FR_NO_DATA_CONNECTION);
    // A blocking listener would hold the session in accept, where the deadline is not looked at.
    if (!sock_set_nonblocking(l)) {
        sock_delete(l);
        return ftp_reply(s, FR_NO_DATA_CONNECTION);
    }
    char port_text[8];
    snprintf(port_text, sizeof port_text, "%d", local_port(l));
    if (extended) {
        // The reply must go out before the accept below, since the client learns the port from it.
        // The listener is already listening, so a quick client is not lost.
        ftp_reply(s, FR_EXTENDED_PASSIVE, {port_text});
    } else {
        uint32_t addr = 0;
        // A control connection over real IPv6 has no IPv4 address to announce, so the configured
        // one is used.
        if (!ipv4_of(sock_local(s->socket), &addr)) memcpy(&addr, ip_settings().address, 4);
        // The address is in network order, so its bytes in memory are the four numbers in the
        // order of the reply on any processor.
        const auto* b = reinterpret_cast<const uint8_t*>(&addr);
        int port = local_port(l);
        char t[6][4];
        for (int i = 0; i < 4; ++i)
            snprintf(t[i], sizeof t[i], "%d", b[i]);
        // High byte first, the reverse of ftp_parse_port: port 50000 gives 195 and 80.
        snprintf(t[4], sizeof t[4], "%d", port >> 8);
        snprintf(t[5], sizeof t[5], "%d", port & 0xFF);
        ftp_reply(s, FR_PASSIVE, {t[0], t[1], t[2], t[3], t[4], t[5]});
    }
    s->data = accept_control_peer(s, l);
    // One listener serves one data connection; the accepted socket is separate and lives on in
    // s->data.
    sock_delete(l);
    s->passive = s->data ? 1 : 0;
    // A client that never connects is told so, and its session reads commands again.
    if (!s->data) ftp_reply(s, FR_NO_DATA_CONNECTION);
}

} // namespace

void ftp_data_drop(FtpSession* s) {
    // Harmless when nothing is prepared. Clearing the pointer afterwards keeps later calls from
    // using or deleting the socket again.
    if (!s->data) return;
    sock_delete(s->data);
    s->data = nullptr;
}

void ftp_cmd_port(FtpSession* s) {
    if (s->cmd.count == 0) return ftp_reply(s, FR_PARAMETER_MISSING);
    uint32_t addr;
    uint16_t port;
    sockaddr_storage peer{};
    auto& a4 = reinterpret_cast<sockaddr_in&>(peer);
    // The whole rest of the line is parsed, because numbers separated by blanks would leave only
    // the first in arg1.
    if (!ftp_parse_port(s->cmd.rest, &addr, &port) || port == 0)
        return ftp_reply(s, FR_PARAMETER_INVALID, {s->cmd.arg1});
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = addr;
    a4.sin_port = htons(port);
    if (!is_control_peer(s, peer)) return ftp_reply(s, FR_PARAMETER_INVALID, {s->cmd.arg1});
    // This OK confirms only that the address was accepted; no connection has been tried yet.
    ftp_reply(s, FR_OK, {s->cmd.verb});
    set_active(s, peer);
}

void ftp_cmd_eprt(FtpSession* s) {
    if (s->cmd.count == 0) return ftp_reply(s, FR_PARAMETER_MISSING);
    sockaddr_storage peer{};
    int r = ftp_parse_eprt(s->cmd.arg1, &peer);
    if (r == EPRT_PROTOCOL) return ftp_reply(s, FR_PROTOCOL_NOT_SUPPORTED);
    // The peer check comes last because the address is complete only after EPRT_OK.
    if (r != EPRT_OK || !is_control_peer(s, peer))
        return ftp_reply(s, FR_PARAMETER_INVALID, {s->cmd.arg1});
    ftp_reply(s, FR_OK, {s->cmd.verb});
    set_active(s, peer);
}

void ftp_cmd_pasv(FtpSession* s, int family) {
    passive(s, family, false);
}

void ftp_cmd_epsv(FtpSession* s) {
    int family = s->socket->peer.ss_family == AF_INET6 ? AF_INET6 : AF_INET;
    uint32_t v4;
    // An IPv4 client on a dual-stack socket shows up as AF_INET6 with a mapped address; it gets an
    // IPv4 listener unless its argument says otherwise.
    if (family == AF_INET6 && ipv4_of(s->socket->peer, &v4)) family = AF_INET;
    if (s->cmd.count > 0) {
        if (strcmp(s->cmd.arg1, "1") == 0)
            family = AF_INET;
        else if (strcmp(s->cmd.arg1, "2") == 0)
            family = AF_INET6;
        else
            return ftp_reply(s, FR_PROTOCOL_NOT_SUPPORTED);
    }
    passive(s, family, true);
}

bool ftp_data_ready(FtpSession* s) {
    if (!s->data) return false;
    // A passive socket was connected when it was accepted, so only an active one is connected
    // here, at its first use. On failure it is dropped, and the next transfer needs a new PORT or
    // the like.
    if (s->passive || s->data->connected) return true;
    if (sock_connect(s->data, FTP_DATA_TIME_LIMIT)) return true;
    ftp_data_drop(s);
    return false;
}

void ftp_reply_opening(FtpSession* s, const char* name) {
    // Needs a data connection, so it belongs after ftp_data_ready has returned true and before
    // ftp_data_stream, which clears s->data.
    const auto* peer = reinterpret_cast<const sockaddr*>(&s->data->peer);
    char port[8];
    snprintf(port, sizeof port, "%d", ntohs(static_cast<uint16_t>(sockaddr_port(peer))));
    char host[64];
    snprintf(host, sizeof host, "%s", sock_ntop(peer, 0));
    ftp_reply(s, FR_OPENING_DATA, {s->binary ? "Binary" : "ASCII", name, host, port});
}

bool ftp_data_stream(FtpSession* s, Stream* st, int32_t read_timeout) {
    stream_attach(st, s->data, nullptr);
    // The stream has the socket from here on; clearing the session's pointer keeps ftp_data_drop
    // from deleting it during the transfer.
    s->data = nullptr;
    st->read_timeout = read_timeout;
    if (!(s->tls_flags & FTP_TLS_DATA)) return true;
    if (upgrade_ssl23(st, 0)) return true;
    fprintf(stderr, "%s(): upgrade_ssl23() failed\n", "data_connection");
    // After a failed TLS start the stream is closed here, so a caller that gets false has no data
    // connection left and must not go on in plain text.
    stream_close(st);
    return false;
}
