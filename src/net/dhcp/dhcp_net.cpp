// The client's real network: a packet socket for broadcast frames and for replies (filtered in
// the kernel to UDP port 68), a UDP socket on port 68 for the unicast renewal, and the address
// configuration through ip_setaddr.
#include "net/dhcp/dhcp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include "io/net.h"
#include "net/dhcp/dhcp_arp.h"
#include "net/dhcp/dhcp_filter.h"
#include "net/interface/interface.h"
#include "net/ipconfig/ipconfig.h"

namespace {

struct NetIo {
    DhcpClient* client = nullptr;
    int task = -1;
    Socket* packet = nullptr;
    Socket* udp = nullptr;
    int ifindex = 0;
    uint8_t frame[2048]; // one frame read from the packet socket (kept off the task's stack)
};

NetIo* g_running = nullptr; // the client and sockets of the running task

NetIo& io_of(DhcpClient& c) {
    return *static_cast<NetIo*>(c.io);
}

Socket* wrap(int fd, int family) {
    auto* s = new Socket;
    sock_init(s);
    s->fd = fd;
    s->family = family;
    s->type = SOCK_DGRAM;
    s->task = task_current_id();
    return s;
}

void drop(Socket*& s) {
    if (!s) return;
    sock_delete(s);
    s = nullptr;
}

bool open_packet(NetIo& io) {
    if (io.packet) return true;
    io.ifindex = static_cast<int>(if_nametoindex(g_active_ifname));
    int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd < 0) {
        perror("dhcp packet socket");
        return false;
    }
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_IP);
    ll.sll_ifindex = io.ifindex;
    if (io.ifindex == 0 || !dhcp_attach_filter(fd) ||
        bind(fd, reinterpret_cast<sockaddr*>(&ll), sizeof ll) < 0) {
        perror("dhcp packet bind");
        close(fd);
        return false;
    }
    io.packet = wrap(fd, AF_PACKET);
    return true;
}

bool open_udp(NetIo& io) {
    if (io.udp) return true;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(DHCP_CLIENT_PORT);
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) < 0) {
        perror("dhcp udp bind");
        close(fd);
        return false;
    }
    io.udp = wrap(fd, AF_INET);
    return true;
}

void send_raw(DhcpClient& c) {
    NetIo& io = io_of(c);
    if (c.stopping || !open_packet(io)) return; // the stop closed the sockets for good
    static uint8_t frame[DHCP_FRAME_SIZE];      // one task sends; kept off its stack
    dhcp_build_frame(c.message, frame);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_IP);
    to.sll_ifindex = io.ifindex;
    to.sll_halen = 6;
    memset(to.sll_addr, 0xFF, 6);
    for (int tries = 0; tries < 2; ++tries) {
        if (sendto(io.packet->fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) >= 0)
            return;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        sock_wait(io.packet, 1, 0, 100);
        dispatcher_remove_socket(net_dispatcher(), io.packet);
    }
    perror("dhcp send");
}

void send_udp(DhcpClient& c, uint32_t server) {
    NetIo& io = io_of(c);
    if (c.stopping) return;
    if (!open_udp(io)) return send_raw(c);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(DHCP_SERVER_PORT);
    to.sin_addr.s_addr = server;
    if (sendto(io.udp->fd, c.message, BOOTP_MESSAGE_SIZE, 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0)
        perror("dhcp send udp");
}

void net_send(DhcpClient& c, uint32_t destination) {
    if (destination == 0)
        send_raw(c);
    else
        send_udp(c, destination);
}

// Replies reach the packet socket too; what queues on the UDP socket is read and dropped.
void drain_udp(NetIo& io) {
    if (!io.udp) return;
    uint8_t scrap[64];
    while (recv(io.udp->fd, scrap, sizeof scrap, MSG_DONTWAIT) >= 0) {
    }
}

int net_receive(DhcpClient& c, uint8_t* buffer, size_t capacity, int32_t timeout) {
    NetIo& io = io_of(c);
    Ticks deadline = clock_ticks() + timeout;
    uint8_t* frame = io.frame;
    for (;;) {
        if (c.stopping) return -1;
        drain_udp(io);
        if (!io.packet && !open_packet(io)) {
            task_wait(0, timeout); // no socket: the wait passes as one without a reply
            return -1;
        }
        ssize_t n = recv(io.packet->fd, frame, sizeof io.frame, MSG_DONTWAIT);
        if (n > 0) {
            const uint8_t* payload = nullptr;
            size_t length = 0;
            if (!dhcp_frame_payload(frame, static_cast<size_t>(n), &payload, &length)) continue;
            if (length > capacity) length = capacity;
            memcpy(buffer, payload, length);
            return static_cast<int>(length);
        }
        Ticks left = deadline - clock_ticks();
        if (left <= 0) return -1;
        uint32_t events = sock_wait(io.packet, 0, 0, static_cast<int32_t>(left));
        dispatcher_remove_socket(net_dispatcher(), io.packet); // only on the list while waiting
        if (c.stopping) return -1;
        if (events & TCP_ERR) {
            // The socket was closed under us (the stop closes every socket): wait it out.
            drop(io.packet);
            task_wait(0, static_cast<int32_t>(left));
            return -1;
        }
    }
}

int net_wait_link(DhcpClient&, int32_t timeout) {
    return (task_wait(EV_LINK_CHANGE, timeout) & EV_LINK_CHANGE) ? 1 : 0;
}

void net_set_address(uint32_t address, int store, int set_by) {
    uint8_t bytes[4];
    memcpy(bytes, &address, 4);
    ip_setaddr(bytes, store, set_by);
}

void net_set_mask(uint32_t mask) {
    uint8_t bytes[4];
    memcpy(bytes, &mask, 4);
    ip_setmask(bytes, 0);
}

void net_set_gate(uint32_t gateway) {
    uint8_t bytes[4];
    memcpy(bytes, &gateway, 4);
    ip_setgate(bytes, 0);
}

void net_zeroconf(DhcpClient& c) {
    uint8_t candidate[4];
    zconf_pick_address(candidate);
    uint32_t address;
    memcpy(&address, candidate, 4);
    net_set_address(address, 1, IP_BY_ZEROCONF);
    net_set_mask(htonl(0xFFFF0000u));
    net_set_gate(0);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("ZeroConf socket");
    } else {
        SetLinkLocal(fd, g_active_ifname);
        close(fd);
    }
    open_packet(io_of(c));
    zconf_start(); // the fallback address is probed, announced and defended like any other
}

} // namespace

const DhcpOps g_dhcp_net_ops = {net_send,        net_receive,  net_wait_link, dhcp_address_in_use,
                                net_set_address, net_set_mask, net_set_gate,  net_zeroconf};

void bootp_task(intptr_t, intptr_t) {
    auto* client = new DhcpClient;
    auto* net = new NetIo;
    NetIo& io = *net;
    dhcp_client_init(*client, g_own_mac_addr, &g_dhcp_net_ops);
    client->io = net;
    io.client = client;
    io.task = task_current_id();
    g_running = net;
    uint32_t previous;
    memcpy(&previous, ip_settings().last_lease, 4);
    if (previous != 0) client->state = DHCP_INIT_REBOOT;
    open_packet(io);
    for (;;) {
        if (ip_settings().dhcp) {
            while (client->state != DHCP_STOPPED)
                dhcp_step(*client);
            client->state = DHCP_DISCOVER;
        }
        Ipv4Settings ip = ip_settings();
        if (client->stopping || !ip.leased) break;
        if (!ip.bootp) continue;
        if (bootp_round(*client)) break;
    }
    drop(io.packet);
    drop(io.udp);
    g_running = nullptr;
    delete net;
    delete client;
    task_exit();
}

void dhcp_stop() {
    if (!g_running) return;
    g_running->client->stopping = true;
    // Ours to free, not the dispatcher's: closed here, deleted by the task when it next runs.
    for (Socket* s : {g_running->packet, g_running->udp}) {
        if (!s) continue;
        dispatcher_remove_socket(net_dispatcher(), s);
        sock_close(s, 0, 0);
    }
    // Whatever the task waits for (a reply, the link) ends now; it then leaves.
    task_signal(g_running->task, TCP_ERR | EV_LINK_CHANGE);
}

void dhcp_start() {
    if (ip_settings().leased) task_create(bootp_task, 1024, 0, 0, "bootp");
}
