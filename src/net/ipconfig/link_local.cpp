// Link-local candidates from the own MAC, and the default route straight through the interface.
#include "net/ipconfig/ipconfig.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "net/interface/interface.h"

namespace {

// The last candidate's third and fourth octets: the next one is derived from them.
uint8_t g_last_third = 0;
uint8_t g_last_fourth = 0;

uint32_t signed_byte(uint8_t byte) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
}

// Remainder in 0..252 of a value taken as signed 32-bit.
int32_t mod253(uint32_t value) {
    int32_t r = static_cast<int32_t>(value) % 253;
    return r < 0 ? r + 253 : r;
}

} // namespace

void pick_link_local_reset() {
    g_last_third = 0;
    g_last_fourth = 0;
}

uint32_t pick_link_local(const uint8_t mac[6]) {
    // 32-bit arithmetic with wrap-around (unsigned here, the same bits as signed), MAC bytes
    // sign-extended: b runs over mac[1..5], a over mac[5..1].
    uint32_t a = g_last_third;
    uint32_t b = ~a ^ g_last_fourth;
    for (int i = 1; i <= 5; ++i) {
        b = signed_byte(mac[i]) ^ ((b + signed_byte(mac[i])) * 2);
        a = signed_byte(mac[6 - i]) ^ ((a + signed_byte(mac[6 - i])) * 2);
    }
    g_last_fourth = static_cast<uint8_t>(mod253(a) + 1);
    g_last_third = static_cast<uint8_t>(mod253(b) + 1);
    const uint8_t candidate[4] = {169, 254, g_last_third, g_last_fourth};
    uint32_t value;
    memcpy(&value, candidate, 4);
    return value;
}

int zconf_pick_address(uint8_t address[4]) {
    uint32_t candidate = pick_link_local(g_own_mac_addr);
    memcpy(address, &candidate, 4);
    zconf_state = -1;
    return 0;
}

void zconf_set_route() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        perror("ZeroConf socket");
        return;
    }
    SetLinkLocal(fd, g_active_ifname);
    close(fd);
}
