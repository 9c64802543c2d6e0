// Link mode from the PHY's MII registers.
#include "net/interface/interface.h"

#include <initializer_list>

namespace {

constexpr uint16_t BMCR_SPEED1000 = 1u << 6;
constexpr uint16_t BMCR_DUPLEX = 1u << 8;
constexpr uint16_t BMCR_AUTONEG = 1u << 12;
constexpr uint16_t BMCR_SPEED100 = 1u << 13;
constexpr uint16_t BMSR_LINK = 1u << 2;
constexpr uint16_t LPA_ACK = 1u << 14;

// Any speed other than 1000 or 100 is treated as 10.
int32_t by_speed(int speed, bool full) {
    if (speed == 1000) return full ? LINK_1000_FULL : LINK_1000_HALF;
    if (speed == 100) return full ? LINK_100_FULL : LINK_100_HALF;
    return full ? LINK_10_FULL : LINK_10_HALF;
}

bool bit(uint16_t value, int n) {
    return (value >> n) & 1;
}

// Used only after the partner has acknowledged negotiation. The case labels have their low four
// bits clear, as mii_phy_id delivers them.
int32_t vendor_mode(const uint16_t* r, uint32_t phy_id, int (*phy_28_request)(uint16_t*)) {
    switch (phy_id) {
    case 0x00070430: {
        bool full = bit(r[28], 5);
        if (bit(r[17], 12)) return by_speed(1000, full);
        if (bit(r[16], 12)) return by_speed(100, full);
        return bit(r[22], 6) ? LINK_10_FULL : LINK_UNKNOWN;
    }
    case 0x004DD070: {
        bool full = bit(r[17], 13);
        // Bits 15 and 14 select the speed and bit 13 the duplex: 0xA000 gives 2 with full set,
        // hence LINK_1000_FULL.
        switch ((r[17] >> 14) & 3) {
        case 1:
            return by_speed(100, full);
        case 2:
            return by_speed(1000, full);
        case 0:
            return LINK_10_FULL;
        default:
            return LINK_UNKNOWN;
        }
    }
    case 0x002060C0: {
        uint16_t value = 0;
        // A missing or failed request falls back to the lowest mode.
        if (!phy_28_request || phy_28_request(&value) != 0) return LINK_10_HALF;
        return bit(value, 3) ? LINK_1000_FULL : LINK_1000_HALF;
    }
    default: {
        // Keeps abilities that both sides announce, in bits 5 to 9. The loop takes the best first,
        // and n - 5 is the LinkMode code: 0x45E1 & 0x01E1 & 0x3E0 is 0x1E0, so bit 8 wins and
        // gives 3, LINK_100_FULL.
        uint16_t common = r[5] & r[4] & 0x3E0;
        for (int n : {8, 9, 7, 6, 5})
            if (bit(common, n)) return n - 5;
        return LINK_UNKNOWN;
    }
    }
}

} // namespace

uint32_t mii_phy_id(uint16_t reg2, uint16_t reg3) {
    // Drops the four revision bits so that all revisions of a PHY match one label: 0x004D and
    // 0xD072 give 0x004DD070.
    return ((uint32_t(reg2) << 16) | reg3) & ~0xFu;
}

int32_t mii_decode(const uint16_t r[MII_REG_COUNT], uint32_t phy_id,
                   int (*phy_28_request)(uint16_t* value)) {
    uint16_t bmcr = r[0], bmsr = r[1], adv = r[4], lpa = r[5];
    (void)adv;
    // 0xFFFF marks an unreadable register, so it must be caught before its bits are taken as
    // settings.
    if (bmcr == 0xFFFF || bmsr == 0) return LINK_NONE;
    if (!(bmsr & BMSR_LINK)) return LINK_NONE;
    // Without autonegotiation the control register itself holds the forced speed and duplex.
    if (!(bmcr & BMCR_AUTONEG)) {
        bool full = bmcr & BMCR_DUPLEX;
        if (bmcr & BMCR_SPEED1000) return by_speed(1000, full);
        return by_speed((bmcr & BMCR_SPEED100) ? 100 : 10, full);
    }
    // Bit 3 says the PHY can negotiate and bit 5 that it has finished; only the first being set
    // means negotiation is still running.
    if ((bmsr & 0x28) == 0x08) return LINK_NEGOTIATING;
    if (lpa & LPA_ACK) return vendor_mode(r, phy_id, phy_28_request);
    // Without an acknowledge only the partner's announced abilities count, best first; bit 9
    // (100BASE-T4) is not considered.
    for (int n : {8, 7, 6, 5})
        if (bit(lpa, n)) return n - 5;
    return LINK_NONE;
}
