// The IPv4 settings as other subsystems read them, and the stores they ask for: the address
// mode, the address with who set it, the lease switches and the settings for the next start.
#include <cstdio>
#include <cstring>

#include "base/ipv4_text.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"

namespace {

const char* switch_word(bool on) {
    return on ? "on" : "off";
}

int store_ipv4(const char* name, const uint8_t address[4], int force) {
    char text[IPV4_TEXT_SIZE];
    ipv4_format(address, text, 0);
    return params_set(name, text, force);
}

// A switch sent on is stored "on" (even when it is on); one sent off only when it is on.
void store_sent_switch(const char* name, bool sent, uint8_t now) {
    if (sent || now) params_set(name, switch_word(sent), 1);
}

} // namespace

Ipv4Settings ip_settings() {
    Ipv4Settings settings{};
    memcpy(settings.address, g_params.ip_addr, 4);
    memcpy(settings.mask, g_params.ip_mask, 4);
    memcpy(settings.gateway, g_params.ip_gate, 4);
    settings.dhcp = g_params.ip_dhcp != 0;
    settings.bootp = g_params.ip_bootp != 0;
    settings.zconf = g_params.ip_zconf != 0;
    settings.automatic = settings.dhcp || settings.bootp || settings.zconf;
    settings.leased = settings.dhcp || settings.bootp;
    settings.set_by = g_params.ip_set_by;
    memcpy(settings.last_lease, g_params.ip_bootp_addr, 4);
    return settings;
}

void ip_set_automatic(bool automatic) {
    if (automatic) {
        params_set("ip_dhcp", "on");
        params_set("ip_zconf", "on");
        params_set("ip_bootp", "on");
    } else {
        params_set("ip_bootp", "off");
        params_set("ip_dhcp", "off");
        params_set("ip_zconf", "off");
    }
}

int ip_store_address(const uint8_t address[4], int set_by) {
    return params_store_ip_addr(address, set_by);
}

int ip_store_set_by(int set_by) {
    char text[8];
    snprintf(text, sizeof text, "%d", set_by);
    return params_set("ip_set_by", text, 1); // the row applies: the live value follows
}

int ip_store_last_lease(const uint8_t address[4]) {
    return store_ipv4("ip_bootp_addr", address, 0);
}

void ip_store_leased(bool on) {
    uint8_t value = on ? 1 : 0;
    if (g_params.ip_dhcp != value) params_set("ip_dhcp", switch_word(on));
    if (g_params.ip_bootp != value) params_set("ip_bootp", switch_word(on));
}

bool ip_store_next_start(const Ipv4NextStart& next) {
    store_sent_switch("ip_bootp", next.bootp, g_params.ip_bootp);
    store_sent_switch("ip_dhcp", next.dhcp, g_params.ip_dhcp);
    if (!next.addresses) return false;
    bool new_address = memcmp(next.address, g_params.ip_addr, 4) != 0;
    // The address with who set it, the mask and the gateway in one write of the file.
    char address[IPV4_TEXT_SIZE], set_by[12], mask[IPV4_TEXT_SIZE], gateway[IPV4_TEXT_SIZE];
    ParamWrite writes[4];
    size_t count = 0;
    if (new_address) {
        ipv4_format(next.address, address, 0);
        writes[count++] = {"ip_addr", address, 1};
        snprintf(set_by, sizeof set_by, "%d", next.set_by);
        writes[count++] = {"ip_set_by", set_by, 1};
    }
    ipv4_format(next.mask, mask, 0);
    writes[count++] = {"ip_mask", mask, 1};
    ipv4_format(next.gateway, gateway, 0);
    writes[count++] = {"ip_gate", gateway, 1};
    bool stored = params_set_all(writes, count) != -1;
    if (new_address && stored) { // the own address from now on, as ip_store_address takes it
        params_use_ipv4(Ipv4Field::Address, next.address);
        params_use_ip_set_by(next.set_by);
    }
    return new_address;
}
