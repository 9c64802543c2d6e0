// ip_bringup: the IPv4 configuration at start, and the service-start points of later
// subsystems.
#include "net/ipconfig/ipconfig.h"

#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "params/params.h"
#include "net/interface/interface.h"

NetServiceHooks g_net_service_hooks;

namespace {

int g_bonjour_task = -1;
int g_accounting_task = -1;
uint8_t g_last_candidate[4] = {169, 254, 0, 0};

uint32_t load(const uint8_t bytes[4]) {
    uint32_t value;
    memcpy(&value, bytes, 4);
    return value;
}

void start_task(TaskEntry entry, int stack, const char* name, int* id_out = nullptr) {
    if (!entry) return;
    int id = task_create(entry, stack, 0, 0, name);
    if (id_out) *id_out = id;
}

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

void start_mail_if_due() {
    bool server = g_params.nf_pop3_srv && g_params.nf_pop3_srv[0];
    if (g_params.nf_pop3 && server && !g_params.access_control && g_net_service_hooks.mail_start)
        g_net_service_hooks.mail_start();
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
    if (g_params.ip_zconf && ip_is_linklocal(address)) {
        start_task(g_net_service_hooks.zconf_task, 1280, "ZConf");
    } else if (g_params.bonjour && g_bonjour_task < 0) {
        start_task(g_net_service_hooks.bonjour_task, 1280, "Bonjour", &g_bonjour_task);
    }
    ip_setaddr(g_params.ip_addr, 1, g_params.ip_set_by);
    if (load(g_params.ip_mask) == 0) {
        uint32_t mask = ip_class_mask(address);
        memcpy(g_params.ip_mask, &mask, 4);
    }
    set_gateway(address);
    arp_setup();
    net_services_init();
    net_tasks_start();
    if (g_net_service_hooks.ipsec_start) g_net_service_hooks.ipsec_start();
    access_filter_load();
    start_mail_if_due();
    start_task(g_net_service_hooks.accounting_task, 1024, "Accounting", &g_accounting_task);
}

void net_services_init() {
    if (g_net_service_hooks.http_module_init) g_net_service_hooks.http_module_init();
    if (g_net_service_hooks.ftp_init_replies) g_net_service_hooks.ftp_init_replies();
    if (g_net_service_hooks.ipp_init) g_net_service_hooks.ipp_init();
    if (g_params.dyn_update) start_task(g_net_service_hooks.dyn_update_task, 2048, "update");
}

void net_tasks_start() {
    if (g_net_service_hooks.udp_template_init) g_net_service_hooks.udp_template_init();
    if (g_params.ip_dhcp || g_params.ip_bootp)
        start_task(g_net_service_hooks.bootp_task, 1024, "bootp");
    start_task(g_net_service_hooks.zebra_task, 512, "zebra");
    if (g_net_service_hooks.snmp_start_printer_tasks)
        g_net_service_hooks.snmp_start_printer_tasks();
    if (g_net_service_hooks.timezone_apply) g_net_service_hooks.timezone_apply();
    start_task(g_net_service_hooks.slp_task, 2048, "SlpD");
}
