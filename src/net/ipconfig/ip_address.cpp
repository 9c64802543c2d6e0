// ip_setaddr, ip_setmask, ip_setgate and the store task that writes them to the parameters.
#include "net/ipconfig/ipconfig.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "io/net.h"
#include "params/params.h"
#include "base/ipv4_text.h"
#include "net/interface/interface.h"

namespace {

// What ip_setaddr, ip_setmask and ip_setgate were asked to store, and who set the address.
// One task stores them all in one write of the parameter file when it runs (after the caller
// has set the address, its mask and gateway): a cut power never leaves a new address with the
// old mask or gateway.
struct PendingStore {
    bool address = false;
    bool mask = false;
    bool gateway = false;
    int set_by = 0;
    bool task = false; // a store task is created and has not taken them yet
};
PendingStore g_pending;
const char* const STORE_TASK = "ipstore";

uint32_t load(const uint8_t bytes[4]) {
    uint32_t value;
    memcpy(&value, bytes, 4);
    return value;
}

// Stores the fields asked for with their values in force when it runs.
void store_task(intptr_t, intptr_t) {
    PendingStore asked = g_pending;
    g_pending = PendingStore{};
    char set_by[12], address[IPV4_TEXT_SIZE], mask[IPV4_TEXT_SIZE], gateway[IPV4_TEXT_SIZE];
    ParamWrite writes[4];
    size_t count = 0;
    if (asked.address) {
        ipv4_format(g_params.ip_addr, address, 0);
        writes[count++] = {"ip_addr", address, 1};
        snprintf(set_by, sizeof set_by, "%d", asked.set_by);
        writes[count++] = {"ip_set_by", set_by, 0};
    }
    if (asked.mask) {
        ipv4_format(g_params.ip_mask, mask, 0);
        writes[count++] = {"ip_mask", mask, 1};
    }
    if (asked.gateway) {
        ipv4_format(g_params.ip_gate, gateway, 0);
        writes[count++] = {"ip_gate", gateway, 1};
    }
    params_set_all(writes, count);
    task_exit();
}

void start_store() {
    if (g_pending.task && task_find(STORE_TASK) >= 0) return; // it takes this one too
    g_pending.task = task_create(store_task, 2048, 0, 0, STORE_TASK) >= 0;
}

// Sets an IPv4 address field of the active interface (address or netmask); with a read-back
// request the kernel's value is fetched again afterwards, as the address set-up does.
void set_interface_ipv4(unsigned long request, const char* request_name, uint32_t value,
                        unsigned long read_back, const char* read_back_name) {
    int fd = socket(PF_INET, SOCK_DGRAM, IPPROTO_IP);
    if (fd < 0) {
        perror("socket(PF_INET,SOCK_DGRAM,IPPROTO_IP)");
        return;
    }
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", g_active_ifname);
    auto* in = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr); // ifr_netmask shares the union
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = value;
    if (ioctl(fd, request, &ifr) < 0) perror(request_name);
    if (read_back_name && ioctl(fd, read_back, &ifr) < 0) perror(read_back_name);
    close(fd);
}

void set_interface_address(uint32_t address) {
    set_interface_ipv4(SIOCSIFADDR, "ioctl(SIOCSIFADDR)", address, SIOCGIFADDR,
                       "ioctl(SIOCGIFADDR)");
}

void set_interface_mask(uint32_t mask) {
    set_interface_ipv4(SIOCSIFNETMASK, "ioctl(SIOCSIFNETMASK)", mask, 0, nullptr);
}

} // namespace

uint32_t ip_class_mask(uint32_t address_net) {
    uint32_t first = ntohl(address_net) >> 24;
    if (first < 128) return htonl(0xFF000000u);
    if (first < 192) return htonl(0xFFFF0000u);
    if (first < 224) return htonl(0xFFFFFF00u);
    return 0;
}

const char* ip_padded_text(const uint8_t a[4]) {
    return ipv4_text(a, 1);
}

void ip_setaddr(const uint8_t address[4], int store, int set_by) {
    uint8_t addr[4];
    memcpy(addr, address, 4); // the caller may pass the record's own field
    printf("ip_setaddr(%s) by:%s store:%d\n", ip_padded_text(addr), ip_set_by_text(set_by, 1),
           store);
    params_use_ipv4(Ipv4Field::Address, addr);
    event_fire(g_ip_address_changed, 0);
    if (store) {
        g_pending.address = true;
        g_pending.set_by = set_by;
        start_store();
    }
    uint32_t value = load(addr);
    link_led_set(value != 0 && !ip_is_linklocal(value));
    set_interface_address(value);
    net_set_address(value);
    uint8_t mask[4];
    uint32_t stored_mask = load(g_params.ip_mask);
    uint32_t use = stored_mask != 0 && g_params.ip_set_by != IP_BY_ZEROCONF ? stored_mask
                                                                            : ip_class_mask(value);
    memcpy(mask, &use, 4);
    ip_setmask(mask, store);
}

int ip_setmask(const uint8_t mask[4], int store) {
    if (mask[3] & 1) return 0;
    uint8_t copy[4];
    memcpy(copy, mask, 4);
    params_use_ipv4(Ipv4Field::Mask, copy);
    if (store) {
        g_pending.mask = true;
        start_store();
    }
    set_interface_mask(load(copy));
    return 1;
}

void ip_setgate(const uint8_t gateway[4], int store) {
    uint8_t copy[4];
    memcpy(copy, gateway, 4);
    params_use_ipv4(Ipv4Field::Gateway, copy);
    if (store) {
        g_pending.gateway = true;
        start_store();
    }
    del_if_route(g_active_ifname, 0);
    add_gateway_route(g_active_ifname, 0, load(copy), 0);
}
