// ip_setaddr, ip_setmask, ip_setgate and the store tasks that write them to the parameters.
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

enum StoreCase : intptr_t { STORE_ADDR = 0, STORE_MASK = 1, STORE_GATE = 2 };

uint32_t load(const uint8_t bytes[4]) {
    uint32_t value;
    memcpy(&value, bytes, 4);
    return value;
}

void start_store(intptr_t which, intptr_t argument, const char* name) {
    task_create(ip_store_task, 2048, which, argument, name);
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
    if (store) start_store(STORE_ADDR, set_by, "ipno");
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
    if (store) start_store(STORE_MASK, 0, "mask");
    set_interface_mask(load(copy));
    return 1;
}

void ip_setgate(const uint8_t gateway[4], int store) {
    uint8_t copy[4];
    memcpy(copy, gateway, 4);
    params_use_ipv4(Ipv4Field::Gateway, copy);
    if (store) start_store(STORE_GATE, 0, "gate");
    del_if_route(g_active_ifname, 0);
    add_gateway_route(g_active_ifname, 0, load(copy), 0);
}

void ip_store_task(intptr_t which, intptr_t argument) {
    char text[24];
    switch (which) {
    case STORE_ADDR:
        snprintf(text, sizeof text, "%d", static_cast<int>(argument));
        params_set("ip_set_by", text, 0);
        ipv4_format(g_params.ip_addr, text, 0);
        params_set("ip_addr", text, 1);
        break;
    case STORE_MASK:
        ipv4_format(g_params.ip_mask, text, 0);
        params_set("ip_mask", text, 1);
        break;
    case STORE_GATE:
        ipv4_format(g_params.ip_gate, text, 0);
        params_set("ip_gate", text, 1);
        break;
    default:
        break;
    }
    task_exit();
}
