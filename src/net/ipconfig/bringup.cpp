// ip_bringup: the IPv4 configuration at start, with the steps of later subsystems around it.
#include "net/ipconfig/ipconfig.h"

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "params/params.h"
#include "net/interface/interface.h"

namespace {

// Brings IPv4 up when the link is ready. It settles the address first, picking a link-local one
// when none is set, and runs the claim or announce steps before the address reaches the interface.
// Gateway, ARP, services, tasks, security steps, access filter and late steps follow in that
// order. Link-local picks mix the MAC with the previous candidate kept here, so repeated picks
// move along a sequence that a reset starts again from the same point.
uint8_t g_last_candidate[4] = {169, 254, 0, 0};

uint32_t load(const uint8_t bytes[4]) {
    uint32_t value;
    memcpy(&value, bytes, 4);
    return value;
}

// For a link-local address a zero gateway is set and stored; otherwise a configured gateway is
// applied and a zero one is left alone.
void set_gateway(uint32_t address) {
    if (ip_is_linklocal(address)) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0) {
            perror("ZeroConf socket");
        } else {
            SetLinkLocal(fd, g_active_ifname);
            close(fd);
        }
        memset(g_params.ip_gate, 0, 4);
        ip_setgate(g_params.ip_gate, 1);
    } else if (load(g_params.ip_gate) != 0) {
        ip_setgate(g_params.ip_gate, 1);
    }
}

} // namespace

void pick_link_local_reset() {
    g_last_candidate[2] = 0;
    g_last_candidate[3] = 0;
}

uint32_t pick_link_local(const uint8_t mac[6]) {
    // 32-bit signed arithmetic with wrap-around, MAC bytes as signed 8-bit values.
    auto m = [mac](int i) { return static_cast<uint32_t>(static_cast<int32_t>(int8_t(mac[i]))); };
    uint32_t a = g_last_candidate[2];
    uint32_t b = ~a ^ g_last_candidate[3];
    for (int i = 1; i <= 5; ++i) {
        b = m(i) ^ ((b + m(i)) * 2);
        a = m(6 - i) ^ ((a + m(6 - i)) * 2);
    }
    auto mod253 = [](uint32_t v) {
        // The remainder keeps the sign of its dividend, so -1 gives -1 and is lifted to 252. With
        // the 1 added below, both bytes lie in 1 to 253, never 0 or 255.
        int32_t r = static_cast<int32_t>(v) % 253;
        return r < 0 ? r + 253 : r;
    };
    g_last_candidate[0] = 169;
    g_last_candidate[1] = 254;
    g_last_candidate[3] = static_cast<uint8_t>(mod253(a) + 1);
    g_last_candidate[2] = static_cast<uint8_t>(mod253(b) + 1);
    return load(g_last_candidate);
}

void ip_bringup() {
    if (load(g_params.ip_addr) == 0) {
        uint32_t candidate = pick_link_local(g_own_mac_addr);
        memcpy(g_params.ip_addr, &candidate, 4);
        zconf_state = -1;
        g_params.ip_set_by = IP_BY_ZEROCONF;
    }
    uint32_t address = load(g_params.ip_addr);
    if (g_params.ip_zconf && ip_is_linklocal(address))
        address_steps_run(AddressPhase::LinkLocalClaim);
    else
        address_steps_run(AddressPhase::Announce);
    ip_setaddr(g_params.ip_addr, 1, g_params.ip_set_by);
    if (load(g_params.ip_mask) == 0) {
        uint32_t mask = ip_class_mask(address);
        memcpy(g_params.ip_mask, &mask, 4);
    }
    set_gateway(address);
    arp_setup();
    net_services_init();
    net_tasks_start();
    address_steps_run(AddressPhase::Security);
    // Loading the filter starts host name lookups, so it comes after the address and gateway are
    // set.
    access_filter_load();
    address_steps_run(AddressPhase::Late);
}

bool ipconfig_listen() {
    static Listener link_ready;
    static Listener stopping;
    link_ready.notify = [](intptr_t) {
        if (g_params.ipv6) ipv6_setup();
        ip_bringup();
    };
    stopping.notify = [](intptr_t) { ipv6_stop(); };
    bool first = event_listen(g_net_link_ready, &link_ready);
    // The second registration stands before && so that it runs even when the first one returned
    // false.
    return event_listen(g_net_stopping, &stopping) && first;
}

void net_services_init() {
    address_steps_run(AddressPhase::Services);
}

void net_tasks_start() {
    address_steps_run(AddressPhase::Tasks);
}
