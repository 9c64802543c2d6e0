// Real and simulated MII register access.
#include "platform/mii.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Register numbers run from 0 to 31; mii_read and mii_write check this bound before they index the
// two arrays below.
constexpr int MII_REGS = 32;
uint16_t g_sim_written[MII_REGS];
// Kept apart from the values because 0 is a valid register value and cannot mean "never written".
bool g_sim_has_written[MII_REGS];

// An empty result means DEVICE_ROOT is unset or empty, and callers then treat the interface as
// having no fixture.
std::string fixture_path(const char* ifname) {
    const char* root = getenv("DEVICE_ROOT");
    if (!root || !*root) return {};
    return std::string(root) + "/sim/mii/" + ifname;
}

bool fixture_exists(const char* ifname) {
    std::string path = fixture_path(ifname);
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

bool carrier_up(const char* ifname) {
    std::string path = std::string("/sys/class/net/") + ifname + "/carrier";
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return false;
    int c = fgetc(f);
    fclose(f);
    // A failed read gives EOF, which is not '1', so it counts as link down.
    return c == '1';
}

// A register override from the fixture file, if any.
bool fixture_register(const char* ifname, int reg, uint16_t* value) {
    std::string path = fixture_path(ifname);
    if (path.empty()) return false;
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return false;
    char line[64];
    bool found = false;
    // The loop runs to the end of the file, so the last valid line for a register wins. Base 0
    // takes hex and decimal: "0x01 0x7809" gives r = 1 and v = 30729.
    while (fgets(line, sizeof line, f)) {
        char* end = nullptr;
        long r = strtol(line, &end, 0);
        if (end == line) continue;
        char* end2 = nullptr;
        long v = strtol(end, &end2, 0);
        if (end2 == end || r != reg || v < 0 || v > 0xFFFF) continue;
        *value = static_cast<uint16_t>(v);
        found = true;
    }
    fclose(f);
    return found;
}

// Real request on a fresh AF_PACKET datagram socket; -1 socket, -2 ioctl failure.
int real_request(const char* ifname, int phy_addr, unsigned long request, int reg,
                 uint16_t* value) {
    int fd = socket(AF_PACKET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
    // The MII data lies inside the ifreq union itself, so the ioctls read and fill it in place.
    auto* mii = reinterpret_cast<mii_ioctl_data*>(&ifr.ifr_data);
    // This asks for the interface's own PHY address; for a register request, phy_addr then
    // replaces the answer.
    int rc = ioctl(fd, SIOCGMIIPHY, &ifr);
    if (rc == 0 && request != SIOCGMIIPHY) {
        mii->phy_id = static_cast<uint16_t>(phy_addr);
        mii->reg_num = static_cast<uint16_t>(reg);
        mii->val_in = value ? *value : 0;
        rc = ioctl(fd, request, &ifr);
        if (rc == 0 && request == SIOCGMIIREG && value) *value = mii->val_out;
    }
    // close may change errno, and mii_simulated and mii_phy_probe decide on the ioctl's value.
    int saved = errno;
    close(fd);
    errno = saved;
    return rc == 0 ? 0 : -2;
}

} // namespace

uint16_t mii_sim_register(int reg, bool link) {
    switch (reg) {
    case MII_BMCR:
        return BMCR_ANENABLE | BMCR_SPEED100 | BMCR_FULLDPLX;
    case MII_BMSR:
        return BMSR_100FULL | BMSR_100HALF | BMSR_10FULL | BMSR_10HALF | BMSR_ANEGCAPABLE |
               BMSR_ERCAP | (link ? BMSR_LSTATUS | BMSR_ANEGCOMPLETE : 0);
    case MII_PHYSID1:
        return 0x0022;
    case MII_PHYSID2:
        return 0x1610;
    case MII_ADVERTISE:
        return ADVERTISE_CSMA | ADVERTISE_10HALF | ADVERTISE_10FULL | ADVERTISE_100HALF |
               ADVERTISE_100FULL;
    case MII_LPA:
        return link ? LPA_LPACK | ADVERTISE_CSMA | LPA_10HALF | LPA_10FULL | LPA_100HALF |
                          LPA_100FULL
                    : 0;
    default:
        return 0;
    }
}

// A fixture wins even over a real PHY. Without one, only EOPNOTSUPP selects the simulation; other
// errors, such as an unknown interface, leave the real path to fail.
bool mii_simulated(const char* ifname) {
    if (!ifname) return false;
    if (fixture_exists(ifname)) return true;
    if (real_request(ifname, 0, SIOCGMIIPHY, 0, nullptr) == 0) return false;
    return errno == EOPNOTSUPP;
}

int mii_phy_probe(const char* ifname, int phy_addr) {
    if (fixture_exists(ifname)) return 0;
    if (real_request(ifname, phy_addr, SIOCGMIIPHY, 0, nullptr) == 0) return 0;
    return errno == EOPNOTSUPP ? 0 : -1;
}

int mii_read(const char* ifname, int phy_addr, int reg, uint16_t* value) {
    if (reg < 0 || reg >= MII_REGS) return -1;
    if (!mii_simulated(ifname))
        return real_request(ifname, phy_addr, SIOCGMIIREG, reg, value) == 0 ? 0 : -1;
    // A written value comes first, then the fixture's override, then the computed default.
    if (g_sim_has_written[reg]) {
        *value = g_sim_written[reg];
        return 0;
    }
    if (fixture_register(ifname, reg, value)) return 0;
    *value = mii_sim_register(reg, carrier_up(ifname));
    return 0;
}

int mii_write(const char* ifname, int phy_addr, int reg, uint16_t value) {
    if (reg < 0 || reg >= MII_REGS) return -2;
    if (!mii_simulated(ifname)) return real_request(ifname, phy_addr, SIOCSMIIREG, reg, &value);
    // Later simulated reads return exactly this value, so a written BMSR no longer follows the
    // carrier.
    g_sim_written[reg] = value;
    g_sim_has_written[reg] = true;
    return 0;
}
