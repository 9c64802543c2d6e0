// ip_bringup: the IPv4 configuration at start, with the steps of later subsystems around it.
#include "net/ipconfig/ipconfig.h"

#include <cstdio>
#include <cstring>

#include "params/params.h"
#include "net/interface/interface.h"

namespace {

uint32_t load(const uint8_t bytes[4]) {
    uint32_t value;
    memcpy(&value, bytes, 4);
    return value;
}

void set_gateway(uint32_t address) {
    if (ip_is_linklocal(address)) {
        zconf_set_route();
        const uint8_t none[4] = {};
        ip_setgate(none, 1);
    } else if (load(g_params.ip_gate) != 0) {
        ip_setgate(g_params.ip_gate, 1);
    }
}

// A link change while ZeroConf holds a link-local address: the address is probed again (a
// task that still waits for the link or probes goes on with it).
void link_changed(intptr_t) {
    if (g_params.ip_zconf && ip_is_linklocal(load(g_params.ip_addr))) zconf_start();
}

} // namespace

void ip_bringup() {
    if (load(g_params.ip_addr) == 0) {
        uint8_t picked[4];
        zconf_pick_address(picked);
        params_use_ipv4(Ipv4Field::Address, picked);
        params_use_ip_set_by(IP_BY_ZEROCONF);
    }
    uint32_t address = load(g_params.ip_addr);
    if (g_params.ip_zconf && ip_is_linklocal(address))
        zconf_start(); // it runs the claimed-address steps once the address is claimed
    else
        address_steps_run(AddressPhase::Announce);
    ip_setaddr(g_params.ip_addr, 1, g_params.ip_set_by);
    if (load(g_params.ip_mask) == 0) {
        uint32_t mask = ip_class_mask(address);
        uint8_t bytes[4];
        memcpy(bytes, &mask, 4);
        params_use_ipv4(Ipv4Field::Mask, bytes);
    }
    set_gateway(address);
    arp_setup();
    net_services_init();
    net_tasks_start();
    address_steps_run(AddressPhase::Security);
    access_filter_load();
    address_steps_run(AddressPhase::Late);
}

bool ipconfig_listen() {
    static Listener link_ready;
    static Listener stopping;
    static Listener link_change;
    link_ready.notify = [](intptr_t) {
        if (g_params.ipv6) ipv6_setup();
        ip_bringup();
    };
    stopping.notify = [](intptr_t) { ipv6_stop(); };
    link_change.notify = link_changed;
    bool first = event_listen(g_net_link_ready, &link_ready);
    bool second = event_listen(g_net_link_changed, &link_change);
    bool third = arp_listen();
    return event_listen(g_net_stopping, &stopping) && first && second && third;
}

void net_services_init() {
    address_steps_run(AddressPhase::Services);
}

void net_tasks_start() {
    address_steps_run(AddressPhase::Tasks);
}
