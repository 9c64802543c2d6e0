// Network interface: bring-up task, active interface choice, link monitor, PHY (MII) link
// mode and texts, link LED, and the interface and route ioctl helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

#include "kernel/kernel.h"
#include "runtime/events.h"
#include "kernel/registry.h"

// Link mode codes of the PHY.
enum LinkMode : int32_t {
    LINK_10_HALF = 0,
    LINK_10_FULL = 1,
    LINK_100_HALF = 2,
    LINK_100_FULL = 3,
    LINK_100_T4 = 4,
    LINK_FLOW_CONTROL = 5,
    LINK_1000_HALF = 6,
    LINK_1000_FULL = 7,
    LINK_UNKNOWN = 8,
    LINK_NONE = 9,
    LINK_NEGOTIATING = 10,
};

constexpr int MII_REG_COUNT = 32;

struct NetInterface {
    uint16_t mii[MII_REG_COUNT] = {}; // shadow of the PHY registers; 0xFFFF: unreadable
    uint32_t phy_id = 0;
    int32_t link_mode = LINK_UNKNOWN;
    uint8_t full_duplex = 0;
    const char* name = "eth0";
    int fd = -1;
};

extern NetInterface g_netif;

// Interface names: the active interface (the wired one unless Wi-Fi took over) and the
// wireless one. Set from the command line before the bring-up.
extern const char* g_active_ifname;
extern const char* g_wireless_ifname;
// 0 no wireless interface, 1 the wireless interface is active, 2 wireless present, wired active.
extern int32_t g_wifi_state;
extern uint8_t g_own_mac_addr[6];
extern int32_t g_active_ifindex;
extern Ticks g_last_link_change;
extern char g_wifi_usb_vendor[5];
extern char g_wifi_usb_product[5];

// ---- What the bring-up and the stop tell later subsystems (fired with the argument named) ---
// A supplicant is wanted: Wi-Fi (state 1 or 2) or wired IEEE 802.1X (state 0); a const
// SupplicantWanted*.
struct SupplicantWanted {
    const char* ifname;
    int state; // g_wifi_state at the time
};
extern EventList g_net_supplicant_wanted;
// The link is up (or the wait for it ended): the addresses are configured by the listeners,
// then the network counts as up; 0.
extern EventList g_net_link_ready;
// NetStop begins, before the interface goes down (IPv6 addresses are removed); 0.
extern EventList g_net_stopping;
// The active interface's link went up or down (after the link-change event was posted); 1 up,
// 0 down.
extern EventList g_net_link_changed;

// What the Wi-Fi subsystem tells the interface: its texts for the pages (each writes at most
// capacity bytes and returns the length written) and the settings of its own that the link LED
// and the bring-up follow. The Wi-Fi subsystem adds the entry; the first entry that has a slot
// answers. With none the texts stay empty, the LED shows a soft access point and the wired
// interface wants no supplicant.
struct WifiPart : Node {
    int (*stats)(char* buffer, size_t capacity, int html) = nullptr;     // statistics section
    int (*link_text)(char* buffer, size_t capacity, int html) = nullptr; // infrastructure/SoftAP
    bool (*infrastructure)() = nullptr;   // the wireless link joins an access point
    bool (*wired_supplicant)() = nullptr; // wired IEEE 802.1X is set up
};
Registry<WifiPart>& net_wifi_parts();
// The answers of the Wi-Fi part (see WifiPart for those without one).
bool net_wifi_infrastructure();
bool net_wired_supplicant_wanted();

// ---- Bring-up and monitor ------------------------------------------------------------
// Kernel context: starts task "net_init_task"; in a task: runs the bring-up.
void net_init();
void net_init_task(intptr_t, intptr_t);
void net_plugger(intptr_t, intptr_t);
int msg_handler(const sockaddr* sender, const struct nlmsghdr* message);
void NetStop();

// ---- PHY --------------------------------------------------------------------------------
// Decodes the link mode from the 32 registers. phy_28_request: for the PHY that needs it,
// writes 0x7000 to register 28 and reads it back (0 ok); null counts as a failed request.
int32_t mii_decode(const uint16_t regs[MII_REG_COUNT], uint32_t phy_id,
                   int (*phy_28_request)(uint16_t* value));
uint32_t mii_phy_id(uint16_t reg2, uint16_t reg3);
int32_t mii_link_mode(const char* ifname);
int link_is_up(const char* ifname, int refresh);
int mii_read_reg(const char* ifname, int reg);
void link_led_set(int addressed);
// The link LED by the stored address: addressed when not 0.0.0.0 and not link-local.
void link_led_update();

// ---- Texts ---------------------------------------------------------------------------
int net_linkStr(char* buffer, size_t capacity, int html);
int wlan_stats_section(char* buffer, size_t capacity, int html);
int mii_register_section(char* buffer, size_t capacity, int mode);
int read_sys_text(char* buffer, const char* path);

// ---- Helpers -------------------------------------------------------------------------
bool ip_is_linklocal(uint32_t address_net);
int if_index_by_name(int fd, const char* name);
int get_if_flags(int fd, const char* name, short* flags_out);
int set_if_flags(int fd, const char* name, short flags);
int get_if_addr(int fd, const char* name, sockaddr* address_out);
int add_gateway_route(const char* device, uint32_t destination, uint32_t gateway, uint32_t mask);
int add_if_route(const char* device, uint32_t gateway);
int del_if_route(const char* device, uint32_t gateway);
int SetLinkLocal(int fd, const char* device);
