// Task "net_init_task": brings the interface up, picks the active interface, waits for the
// link, hands over to the IPv4 configuration and starts the link monitor; NetStop.
#include "net/interface/interface.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <arpa/inet.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <unistd.h>

#include "io/net.h"
#include "params/params.h"
#include "product/board_traits.h"
#include "net/frame/raw_frame.h"
#include "platform/mii.h"

const char* g_active_ifname = "eth0";
const char* g_wireless_ifname = "wlan0";
int32_t g_wifi_state = 0;
uint8_t g_own_mac_addr[6] = {};
int32_t g_active_ifindex = -1;
Ticks g_last_link_change = 0;
char g_wifi_usb_vendor[5] = "";
char g_wifi_usb_product[5] = "";

EventList g_net_supplicant_wanted;
EventList g_net_link_ready;
EventList g_net_stopping;

namespace {

// Opened by bring_up and closed by NetStop. A bring-up that fails halfway leaves it open, so
// NetStop can still take the interface down.
int g_packet_fd = -1;
constexpr short UP_FLAGS = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST;
// At the 10 ms per tick that sleep_ticks uses for its plain sleep, this is 15 seconds.
constexpr Ticks LINK_WAIT_TICKS = 1500;

// Sleeps in a task; outside a task only the long wait is kept, as a plain sleep.
void sleep_ticks(int32_t ticks, bool keep_outside_task = false) {
    // Outside a task there is nothing for task_wait to suspend, so short waits return at once.
    if (task_current_id() >= 0)
        task_wait(0, ticks);
    else if (keep_outside_task)
        usleep(static_cast<useconds_t>(ticks) * 10000);
}

void read_usb_id(const char* device_dir, const char* file, char out[5]) {
    char path[200], text[40];
    snprintf(path, sizeof path, "%s/%s", device_dir, file);
    // Emptied first, so that a file that cannot be opened or read gives an empty text.
    out[0] = '\0';
    int fd = open(path, O_RDONLY);
    if (fd < 0) return;
    ssize_t n = read(fd, text, 8);
    close(fd);
    if (n <= 0) return;
    // Keeps the four hex digits and drops the newline: "12ab\n" is read as 5 bytes and stored as
    // "12ab".
    size_t len = n < 4 ? static_cast<size_t>(n) : 4;
    memcpy(out, text, len);
    out[len] = '\0';
}

void read_wifi_usb_ids() {
    const char* dir = board_traits().wifi_adapter_dir;
    // A board without an adapter directory keeps both IDs empty.
    if (!dir) return;
    read_usb_id(dir, "idProduct", g_wifi_usb_product);
    read_usb_id(dir, "idVendor", g_wifi_usb_vendor);
}

void detect_wireless() {
    short flags = 0;
    // Most boards have no Wi-Fi adapter: a missing interface is no failure worth a message.
    if (if_nametoindex(g_wireless_ifname) == 0 ||
        get_if_flags(g_packet_fd, g_wireless_ifname, &flags) < 0) {
        g_wifi_state = 0;
        return;
    }
    // Bit 2 of MII register 1 is the link status. A wired link wins over Wi-Fi, so the wireless
    // interface becomes active only when the cable has no link.
    int wired_link = (mii_read_reg(g_active_ifname, 1) >> 2) & 1;
    printf("WLAN Interface detected, link %x\n", wired_link);
    read_wifi_usb_ids();
    if (wired_link) {
        g_wifi_state = 2;
        return;
    }
    // From here on the active name is the wireless one, so the later steps of bring_up bind, read
    // the MAC address and wait on that interface.
    g_active_ifname = g_wireless_ifname;
    g_wifi_state = 1;
    set_if_flags(g_packet_fd, g_wireless_ifname, flags | IFF_BROADCAST | IFF_MULTICAST);
}

bool interface_up() {
    short flags = 0;
    if (get_if_flags(g_packet_fd, g_active_ifname, &flags) < 0) return false;
    // The flags just read are merged in so that settings already on the interface survive.
    if (set_if_flags(g_packet_fd, g_active_ifname, flags | UP_FLAGS) < 0) {
        perror("SetFlags");
        return false;
    }
    // Has no time limit: it polls until the kernel reports IFF_UP or the flags can no longer be
    // read.
    do {
        if (get_if_flags(g_packet_fd, g_active_ifname, &flags) < 0) return false;
        sleep_ticks(100);
    } while (!(flags & IFF_UP));
    return true;
}

bool bind_packet_socket() {
    // A failed lookup leaves -1 here, which the test below catches before bind is tried.
    g_active_ifindex = if_index_by_name(g_packet_fd, g_active_ifname);
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_ifindex = g_active_ifindex;
    if (g_active_ifindex < 0 ||
        bind(g_packet_fd, reinterpret_cast<sockaddr*>(&ll), sizeof ll) < 0) {
        perror("bind");
        return false;
    }
    return true;
}

bool read_own_mac() {
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", g_active_ifname);
    if (ioctl(g_packet_fd, SIOCGIFHWADDR, &ifr) < 0) {
        perror("ioctl");
        return false;
    }
    memcpy(g_own_mac_addr, ifr.ifr_hwaddr.sa_data, 6);
    // raw_frame.cpp keeps its own copy, used as the source address of built frames and by
    // raw_link_receive to drop the station's own frames.
    raw_set_own_mac(g_own_mac_addr);
    return true;
}

// Gives no result: the bring-up goes on the same way whether the link came up, the time ran out or
// the flags could not be read.
void wait_for_link() {
    Ticks start = clock_ticks();
    short flags = 0;
    for (;;) {
        if (get_if_flags(g_packet_fd, g_active_ifname, &flags) < 0) return;
        if (flags & IFF_RUNNING) return;
        if (clock_ticks() - start > LINK_WAIT_TICKS) return;
        // Outside a task sleep_ticks(100) would not wait, so the loop ends after one check instead
        // of spinning.
        if (task_current_id() < 0) return;
        sleep_ticks(100);
    }
}

// The bring-up; returns early (network stays down) when a step fails.
void bring_up() {
    // Protocol 0: the socket serves interface requests only and never queues received frames.
    g_packet_fd = socket(AF_PACKET, SOCK_RAW, 0);
    if (g_packet_fd < 0) {
        perror("socket");
        return;
    }
    if (!interface_up()) return;
    sleep_ticks(400, true);
    g_netif = NetInterface{};
    g_netif.name = g_active_ifname;
    // Has to come before the steps below, because it may change g_active_ifname and g_wifi_state,
    // which they use.
    detect_wireless();
    printf("Active Interface %s\n", g_active_ifname);
    params_set_wifi_present(g_wifi_state != 0);
    sock_set_wired_ifname(g_active_ifname);
    if (!bind_packet_socket()) return;
    if (g_wifi_state != 0) {
        // Lives only in this block, so a listener must not keep the pointer after the event.
        SupplicantWanted wanted{g_wireless_ifname, g_wifi_state};
        event_fire(g_net_supplicant_wanted, reinterpret_cast<intptr_t>(&wanted));
    } else if (net_wired_supplicant_wanted()) {
        SupplicantWanted wanted{g_active_ifname, 0};
        event_fire(g_net_supplicant_wanted, reinterpret_cast<intptr_t>(&wanted));
    }
    if (!read_own_mac()) return;
    link_is_up(g_active_ifname, 1);
    link_led_update();
    wait_for_link();
    // Listeners configure the addresses here, so this has to precede net_set_up, which reads the
    // resulting local address.
    event_fire(g_net_link_ready, 0);
    net_set_ipv6(g_params.ipv6);
    net_set_up(net_local_ipv4()); // the address the bring-up put in force
    // Started last, so the link monitor does not run at all when an earlier step returned.
    task_create(net_plugger, 512, 0, 0, "NetPlugger");
}

} // namespace

void net_init_task(intptr_t, intptr_t) {
    // Now in task context, so net_init goes past its task_create branch and runs bring_up.
    net_init();
    task_exit();
}

void net_init() {
    // The bring-up sleeps and polls, so a call from outside a task only starts the task and
    // returns before the network is up.
    if (task_current_id() < 0) {
        task_create(net_init_task, 1024, 0, 0, "net_init_task");
        return;
    }
    bring_up();
}

void NetStop() {
    // Fired while the interface is still up, so listeners can still remove their addresses.
    event_fire(g_net_stopping, 0);
    net_set_down(); // stopped, whether or not the interface still answers
    // Without a socket there is no interface to take down, but the listeners and the network state
    // have already been told.
    if (g_packet_fd < 0) return;
    short flags = 0;
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", g_active_ifname);
    if (ioctl(g_packet_fd, SIOCGIFFLAGS, &ifr) < 0) {
        perror("NetStopGetFlags");
    } else {
        flags = ifr.ifr_flags;
        // Clears IFF_UP only and writes the other flags back as they were read.
        ifr.ifr_flags = static_cast<short>(flags & ~IFF_UP);
        if (ioctl(g_packet_fd, SIOCSIFFLAGS, &ifr) < 0) perror("NetStopSetFlags");
    }
    close(g_packet_fd);
    // Makes a second NetStop end at the check above instead of closing a descriptor number that
    // may have been reused.
    g_packet_fd = -1;
}
