// Task "NetPlugger": watches link changes on a routing-netlink socket.
#include "net/interface/interface.h"

#include <cstdio>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include "io/net.h"
#include "params/params.h"
#include "runtime/system.h"

EventList g_net_link_changed;

namespace {

bool g_monitor_running = false;
// Last known running state of the active interface: -1 unknown.
int g_active_running = -1;

void link_changed() {
    task_broadcast(EV_LINK_CHANGE);
    g_last_link_change = clock_ticks();
    link_led_update();
    event_fire(g_net_link_changed, g_active_running);
}

int current_running_state() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    short flags = 0;
    int rc = get_if_flags(fd, g_active_ifname, &flags);
    close(fd);
    return rc < 0 ? -1 : (flags & IFF_RUNNING) ? 1 : 0;
}

// Binds to the link group with the task id as port id, or a kernel-chosen one when taken.
bool bind_link_group(NetlinkSocket* s) {
    if (netlink_bind(s, RTMGRP_LINK)) return true;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK;
    return bind(s->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

void on_new_link(const ifinfomsg* info) {
    char name[IF_NAMESIZE + 1];
    if (!if_indextoname(static_cast<unsigned>(info->ifi_index), name))
        snprintf(name, sizeof name, "%d", info->ifi_index);
    bool running = info->ifi_flags & IFF_RUNNING;
    bool up = info->ifi_flags & IFF_UP;
    printf("msg_handler: RTM_NEWLINK: Link %s %s %s\n", running ? "RUNNING" : "NOT-RUNNING", name,
           up ? "Up" : "Down");
    size_t wlen = strlen(g_wireless_ifname);
    if (strncmp(name, g_wireless_ifname, wlen) == 0) {
        if (g_wifi_state == 1 && !running && !up) {
            printf("msg_handler: RESTARTING : %s\n", name);
            system_shutdown(SHUTDOWN_RESTART);
        }
        return;
    }
    if (g_wifi_state == 1) return;
    // Only a change of the active interface's running state is a link change: messages for
    // other interfaces (lo) and flag changes such as promiscuous mode are not.
    if (strcmp(name, g_active_ifname) != 0) return;
    int state = running ? 1 : 0;
    if (state == g_active_running) return;
    g_active_running = state;
    link_changed();
}

} // namespace

int msg_handler(const sockaddr*, const nlmsghdr* message) {
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return 0;
    switch (message->nlmsg_type) {
    case RTM_NEWLINK:
        on_new_link(static_cast<const ifinfomsg*>(NLMSG_DATA(message)));
        break;
    case RTM_DELLINK:
    case RTM_NEWADDR:
    case RTM_DELADDR:
    default:
        break;
    }
    return 0;
}

void net_plugger(intptr_t, intptr_t) {
    if (g_monitor_running) task_exit();
    g_monitor_running = true;
    auto* s = new NetlinkSocket;
    netlink_sock_init(s, msg_handler);
    if (!sock_open(s, AF_NETLINK, SOCK_RAW, NETLINK_ROUTE) || !bind_link_group(s)) {
        perror("NetPlugger netlink");
        g_monitor_running = false;
        netlink_sock_destroy(s);
        delete s;
        task_exit();
    }
    dispatcher_add_socket(net_dispatcher(), s);
    g_active_running = current_running_state();
    link_is_up(g_active_ifname, 1);
    link_led_update();
    while (netlink_receive(s) != IO_ERROR) {
    }
    g_monitor_running = false;
    dispatcher_remove_socket(net_dispatcher(), s);
    netlink_sock_destroy(s);
    delete s;
    task_exit();
}
