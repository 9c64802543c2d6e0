// Fuzzes the routing-netlink messages the link monitor reads: the walk over the messages of
// one datagram and the handler of link messages. The input is one datagram, delivered over a
// socket pair to the monitor's receive function. The active interface is lo, so messages for
// its index change the link state.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include "kernel/kernel.h"
#include "io/net.h"
#include "net/interface/interface.h"

namespace {

Ticks fixed_clock() {
    return 360000;
}

int g_device_end = -1; // the monitor's end of the pair
int g_kernel_end = -1; // where the input is sent from

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    clock_set_source(fixed_clock);
    task_kernel_reset();
    g_active_ifname = "lo";
    g_wireless_ifname = "wlan-none";
    g_wifi_state = 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) __builtin_trap();
    g_device_end = pair[0];
    g_kernel_end = pair[1];
    // The handler reports each link message on stdout: not wanted at fuzzing speed.
    if (!freopen("/dev/null", "w", stdout)) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0; // four times the receive buffer: longer datagrams are cut
    if (send(g_kernel_end, data, size, 0) != static_cast<ssize_t>(size)) __builtin_trap();
    NetlinkSocket s;
    netlink_sock_init(&s, msg_handler);
    s.fd = g_device_end;
    int r = netlink_receive(&s);
    if (r == IO_ERROR) __builtin_trap();
    s.fd = -1; // the pair stays open for the next input
    netlink_sock_destroy(&s);
    return 0;
}
