// The packet socket of the raw frame layer: ARP frames in, built frames out.
#include "net/frame/raw_link.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "io/dispatcher.h"
#include "net/frame/frame_pool.h"
#include "net/frame/raw_frame.h"

EventList g_raw_arp_received;

namespace {

constexpr size_t MAX_SEND_LEN = 1514;
constexpr int RECEIVE_BURST = 32; // frames read per readable pass

Socket* g_link = nullptr; // made on open; never a static object (no teardown at exit)
int g_ifindex = 0;
uint8_t g_receive[FRAME_MAX_LEN];

// Only readability matters here; other calls are ignored.
void on_readable(int, int readable, void*) {
    if (readable) raw_link_receive();
}

} // namespace

bool raw_link_open(const char* ifname) {
    // Closing first keeps a repeated open from leaking the old descriptor and Socket.
    raw_link_close();
    // The protocol makes the kernel queue ARP frames only; non-blocking mode keeps the dispatcher
    // from stalling in a read.
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ARP));
    if (fd < 0) {
        perror("raw link socket");
        return false;
    }
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_ARP);
    link.sll_ifindex = static_cast<int>(if_nametoindex(ifname));
    // if_nametoindex gives 0 for an unknown name, and a bind to index 0 would match every
    // interface, so 0 is refused here.
    if (link.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&link), sizeof link) < 0) {
        perror("raw link bind");
        close(fd);
        return false;
    }
    g_ifindex = link.sll_ifindex;
    g_link = new Socket;
    g_link->fd = fd;
    g_link->family = AF_PACKET;
    g_link->type = SOCK_RAW;
    g_link->callback = on_readable;
    NetDispatcher* d = net_dispatcher();
    dispatcher_add_socket(d, g_link);
    set_readfds(d, fd);
    return true;
}

void raw_link_close() {
    if (!g_link) return;
    NetDispatcher* d = net_dispatcher();
    // The dispatcher lets go of the descriptor before it is closed, because the kernel may give
    // the same number to the next file opened.
    clr_readfds(d, g_link->fd);
    dispatcher_remove_socket(d, g_link);
    close(g_link->fd);
    g_link->fd = -1;
    delete g_link;
    g_link = nullptr;
    g_ifindex = 0;
}

bool raw_link_is_open() {
    return g_link != nullptr;
}

int raw_transmit(RawFrame* frame) {
    // A frame without a finished header is left untouched and its owner gets no signal.
    if (!frame || !frame->pending) return 0;
    int count = frame->fragment_count;
    iovec parts[RAW_FRAME_FRAGMENTS];
    size_t total = 0;
    // The Ethernet header was added last; on the wire it comes first.
    for (int i = 0; i < count; ++i) {
        const FrameFragment& f = frame->fragments[i];
        // Rotates the list by one place: with three fragments, 0 and 1 go to slots 1 and 2, and
        // the header at 2 wraps to slot 0.
        parts[(i + 1) % count] = {const_cast<uint8_t*>(f.data), f.length};
        total += f.length;
    }
    int sent = 0;
    // total includes the 14-byte header, so the payload may have up to 1500 bytes; count > 1 asks
    // for payload besides the header.
    if (g_link && count > 1 && total <= MAX_SEND_LEN) {
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_protocol = htons(ETH_P_ALL);
        to.sll_ifindex = g_ifindex;
        msghdr message{};
        message.msg_name = &to;
        message.msg_namelen = sizeof to;
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        if (sendmsg(g_link->fd, &message, 0) < 0)
            perror("sendmsg");
        else
            sent = 1;
    }
    // Runs on failure as well, so an owner waiting for the event is not left hanging; only the
    // return value tells whether the frame went out.
    frame->sent();
    return sent;
}

void raw_link_receive() {
    // g_link is tested again on each pass because a listener may close the link during event_fire.
    // Frames beyond the burst stay in the socket queue.
    for (int i = 0; i < RECEIVE_BURST && g_link; ++i) {
        sockaddr_ll from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(g_link->fd, g_receive, sizeof g_receive, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
        // Ends the pass on an empty queue as well as on an error.
        if (n <= 0) return;
        if (from.sll_pkttype == PACKET_OUTGOING) continue;
        // Guards the reads of the source address at bytes 6 to 11 and of the type at bytes 12 and
        // 13.
        if (static_cast<size_t>(n) < ETH_HEADER_LEN) continue;
        if (mac_equal(g_receive + 6, raw_own_mac())) continue; // our own frames
        uint16_t type = static_cast<uint16_t>(g_receive[12] << 8 | g_receive[13]);
        if (type != ETH_P_ARP) continue;
        // Points into the shared g_receive, which the next recvfrom overwrites; a listener that
        // needs the frame later has to copy it.
        RawFrameIn in{g_receive, static_cast<size_t>(n)};
        event_fire(g_raw_arp_received, reinterpret_cast<intptr_t>(&in));
    }
}
