// The ARP check of an offered address: one probe on a packet socket of the active interface,
// then the ARP packets of the link are watched for a holder of the address until the wait ends.
#include "net/dhcp/dhcp_arp.h"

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
#include "net/dhcp/dhcp.h"
#include "net/interface/interface.h"

namespace {

constexpr uint16_t ARP_REQUEST = 1;

uint32_t load32(const uint8_t* p) {
    uint32_t value;
    memcpy(&value, p, 4);
    return value;
}

// The packet socket of one check.
struct ArpLink {
    // Stays null until link_open has succeeded, and link_close tests it before deleting.
    Socket* socket = nullptr;
    int ifindex = 0;
};

// Each failure returns with link->socket still null and the descriptor closed, because
// arp_probe_in_use does not call close after a failed open.
bool link_open(void* context) {
    auto* link = static_cast<ArpLink*>(context);
    link->ifindex = static_cast<int>(if_nametoindex(g_active_ifname));
    if (link->ifindex == 0) return false;
    // With SOCK_DGRAM the kernel handles the Ethernet header, so the buffers sent and received
    // start at the ARP header.
    int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ARP));
    if (fd < 0) {
        perror("arp probe socket");
        return false;
    }
    sockaddr_ll ll{};
    // Without the bind the socket would get ARP packets from every interface, and a holder on
    // another link could be taken for a conflict.
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_ARP);
    ll.sll_ifindex = link->ifindex;
    if (bind(fd, reinterpret_cast<sockaddr*>(&ll), sizeof ll) < 0) {
        perror("arp probe bind");
        close(fd);
        return false;
    }
    auto* s = new Socket;
    s->fd = fd;
    s->family = AF_PACKET;
    s->type = SOCK_DGRAM;
    s->task = task_current_id();
    link->socket = s;
    return true;
}

bool link_send(void* context, const uint8_t packet[ARP_PACKET_SIZE]) {
    auto* link = static_cast<ArpLink*>(context);
    // Broadcast, since the MAC of a possible holder is not known.
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = link->ifindex;
    to.sll_halen = 6;
    memset(to.sll_addr, 0xFF, 6);
    return sendto(link->socket->fd, packet, ARP_PACKET_SIZE, 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(ARP_PACKET_SIZE);
}

// Reads first and sleeps only when nothing is queued. The deadline is fixed at entry, so a wake-up
// without a packet does not lengthen the wait. Time-out and socket error both give -1.
int link_receive(void* context, uint8_t* buffer, size_t capacity, int32_t timeout) {
    auto* link = static_cast<ArpLink*>(context);
    Ticks deadline = clock_ticks() + timeout;
    for (;;) {
        ssize_t n = recv(link->socket->fd, buffer, capacity, MSG_DONTWAIT);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        Ticks left = deadline - clock_ticks();
        if (left <= 0) return -1;
        uint32_t events = sock_wait(link->socket, 0, 0, static_cast<int32_t>(left));
        // Done before the error test, so the socket is unlisted on that return too.
        dispatcher_remove_socket(net_dispatcher(), link->socket); // listed only while waiting
        if (events & TCP_ERR) return -1;
    }
}

void link_close(void* context) {
    auto* link = static_cast<ArpLink*>(context);
    if (link->socket) sock_delete(link->socket);
    link->socket = nullptr;
}

const ArpProbeIo LINK_IO = {link_open, link_send, link_receive, link_close};

} // namespace

void arp_probe_build(uint8_t out[ARP_PACKET_SIZE], const uint8_t mac[6], uint32_t address) {
    // Hardware type 1 (Ethernet), protocol 0x0800 (IPv4), address lengths 6 and 4, then the
    // operation, all big-endian.
    const uint8_t head[8] = {0, 1, 8, 0, 6, 4, 0, ARP_REQUEST};
    memcpy(out, head, sizeof head);
    memcpy(out + 8, mac, 6);
    memset(out + 14, 0, 4); // sender address 0.0.0.0: a probe claims nothing yet
    memset(out + 18, 0, 6); // target MAC unknown
    memcpy(out + 24, &address, 4);
}

bool arp_packet_claims(const uint8_t* p, size_t length, uint32_t address,
                       const uint8_t own_mac[6]) {
    // Address 0 has to be refused here: the sender field of every probe is 0 and would match it
    // below.
    if (length < ARP_PACKET_SIZE || address == 0) return false;
    // Ethernet and IPv4 with 6- and 4-byte addresses only.
    if (p[0] != 0 || p[1] != 1 || p[2] != 8 || p[3] != 0 || p[4] != 6 || p[5] != 4) return false;
    if (memcmp(p + 8, own_mac, 6) == 0) return false; // our own probe coming back
    uint16_t operation = static_cast<uint16_t>(p[6] << 8 | p[7]);
    uint32_t sender = load32(p + 14);
    uint32_t target = load32(p + 24);
    // Any operation counts, so a holder is noticed by its own requests as well as by its replies.
    if (sender == address) return true;
    return operation == ARP_REQUEST && sender == 0 && target == address;
}

// 0 means only that no holder was seen: a failed open or send gives it too, and the caller then
// goes on to use the address.
int arp_probe_in_use(const ArpProbeIo& io, void* context, const uint8_t mac[6], uint32_t address,
                     int32_t wait) {
    if (address == 0 || !io.open(context)) return 0;
    uint8_t probe[ARP_PACKET_SIZE];
    arp_probe_build(probe, mac, address);
    int in_use = 0;
    if (io.send(context, probe)) {
        // One deadline covers all packets: with a wait of 200, an unrelated packet after 150 ticks
        // leaves 50 for the next.
        Ticks deadline = clock_ticks() + wait;
        uint8_t packet[64];
        for (;;) {
            Ticks left = deadline - clock_ticks();
            if (left <= 0) break;
            int n = io.receive(context, packet, sizeof packet, static_cast<int32_t>(left));
            if (n < 0) break;
            if (arp_packet_claims(packet, static_cast<size_t>(n), address, mac)) {
                in_use = 1;
                break;
            }
        }
    }
    io.close(context);
    return in_use;
}

// Blocks the calling task for up to DHCP_ARP_WAIT ticks; the link lives on the stack for this one
// check.
int dhcp_address_in_use(DhcpClient& client, uint32_t address) {
    ArpLink link;
    return arp_probe_in_use(LINK_IO, &link, client.mac, address, DHCP_ARP_WAIT);
}
