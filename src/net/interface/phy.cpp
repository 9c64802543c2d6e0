// The PHY record: link mode from the MII registers, link state, link LED.
#include "net/interface/interface.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/dispatcher.h"
#include "product/board_traits.h"
#include "platform/board_io.h"
#include "platform/mii.h"
#include "platform/platform.h"

// Reads the PHY's MII registers into one shared record, derives the link mode and link state from
// it, and drives the link LED. mii_link_mode fills g_netif; link_is_up answers from that record
// and goes to the hardware only when asked to refresh, so otherwise it reports the last reading.
// The LED does not follow the link state: it shows whether an IPv4 address that is not link-local
// is in force.
NetInterface g_netif;

namespace {

const char* g_phy28_ifname = "eth0";

int phy_28_request(uint16_t* value) {
    int phy = static_cast<int>(g_product.phy0_addr);
    if (mii_write(g_phy28_ifname, phy, 28, 0x7000) != 0) return -1;
    return mii_read(g_phy28_ifname, phy, 28, value);
}

} // namespace

// Returns 0 for a failed probe or read as well as for a register that holds 0, so callers cannot
// tell them apart.
int mii_read_reg(const char* ifname, int reg) {
    uint16_t value = 0;
    if (mii_phy_probe(ifname, static_cast<int>(g_product.phy0_addr)) != 0) return 0;
    if (mii_read(ifname, static_cast<int>(g_product.phy0_addr), reg, &value) != 0) return 0;
    return value;
}

int32_t mii_link_mode(const char* ifname) {
    int phy = static_cast<int>(g_product.phy0_addr);
    g_netif.link_mode = LINK_NONE;
    if (mii_phy_probe(ifname, phy) != 0) return LINK_NONE;
    for (int reg = 0; reg <= 5; ++reg)
        if (mii_read(ifname, phy, reg, &g_netif.mii[reg]) != 0) return LINK_NONE;
    g_netif.phy_id = mii_phy_id(g_netif.mii[2], g_netif.mii[3]);
    // Registers 0 to 5 must all read or the mode stays LINK_NONE; a later one that fails is
    // recorded as 0xFFFF instead.
    for (int reg = 6; reg < MII_REG_COUNT; ++reg)
        if (mii_read(ifname, phy, reg, &g_netif.mii[reg]) != 0) g_netif.mii[reg] = 0xFFFF;
    // phy_28_request has no interface parameter, so the name must be set before mii_decode is
    // given the callback.
    g_phy28_ifname = ifname;
    g_netif.link_mode = mii_decode(g_netif.mii, g_netif.phy_id, phy_28_request);
    return g_netif.link_mode;
}

int link_is_up(const char* ifname, int refresh) {
    if (refresh) mii_link_mode(ifname);
    if (g_product.network_type == 5 && g_netif.mii[5] == 0 && g_netif.mii[1] != 0) return 1;
    return g_netif.link_mode < LINK_UNKNOWN ? 1 : 0;
}

void link_led_set(int addressed) {
    if (g_board_fd < 0) return;
    const BoardTraits& board = board_traits();
    bool own = board.three_network_leds;
    BoardSignalRequest clear = {board.link_led_clear, 0, 1, 0, 0};
    uint32_t led = 2;
    if (g_wifi_state == 1) led = net_wifi_infrastructure() ? 4 : 1;
    if (!own) led = 1;
    BoardSignalRequest show = {led, addressed ? 0x33u : 0x333u, 0xFFFF, 1, 100};
    devio_ioctl(g_board_fd, GPIO_SET_SIGNALS, &clear);
    devio_ioctl(g_board_fd, GPIO_SET_SIGNALS, &show);
}

void link_led_update() {
    uint32_t address = net_local_ipv4(); // the address in force, 0 before the bring-up
    link_led_set(address != 0 && !ip_is_linklocal(address));
}
