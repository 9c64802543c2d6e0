// Link mode decoding from MII registers.
#include <gtest/gtest.h>

#include <cstring>

#include "net/interface/interface.h"
#include "platform/mii.h"

namespace {

struct Regs {
    uint16_t r[MII_REG_COUNT] = {};
};

// Base for the table: a link with finished negotiation, from which each case changes a register or
// two. The default adv offers 10 and 100 Mbit/s, each in half and full duplex.
Regs autoneg_link(uint16_t lpa, uint16_t adv = 0x01E1) {
    Regs regs;
    regs.r[0] = 0x1000; // auto-negotiation on
    regs.r[1] = 0x782D; // link, negotiation complete
    regs.r[4] = adv;
    regs.r[5] = lpa;
    return regs;
}

int g_request_calls = 0;
uint16_t g_request_value = 0;
// Answers the register 28 request with g_request_value and counts the calls; 0 means success.
int phy28_ok(uint16_t* value) {
    ++g_request_calls;
    *value = g_request_value;
    return 0;
}
int phy28_fails(uint16_t*) {
    return -1;
}

struct DecodeCase {
    const char* what;
    Regs regs;
    uint32_t phy_id;
    int32_t expected;
};

// Takes and returns the set by value, so calls can be nested to change several registers.
Regs with(Regs regs, int reg, uint16_t value) {
    regs.r[reg] = value;
    return regs;
}

TEST(MiiDecode, Table) {
    // Register 1 is judged by bit 0x4 (link) and bit 0x20 (negotiation complete): 0x7809 has no
    // link, 0x780C has link but is still negotiating. With negotiation off, register 0 alone gives
    // the mode: 0x2100 is 100 Mbit/s (0x2000) with full duplex (0x0100). A generic PHY takes the
    // best mode in both registers 4 and 5: 0x01E1 & 0x40A1 = 0x00A1, whose best bit 0x0080 is 100
    // half. Without the acknowledge bit 0x4000, no abilities means LINK_NONE, not LINK_UNKNOWN.
    const DecodeCase cases[] = {
        {"unreadable BMCR", with(autoneg_link(0x45E1), 0, 0xFFFF), 0, LINK_NONE},
        {"BMSR zero", with(autoneg_link(0x45E1), 1, 0), 0, LINK_NONE},
        {"link bit clear", with(autoneg_link(0x45E1), 1, 0x7809), 0, LINK_NONE},
        {"forced 10 half", with(with(Regs{}, 0, 0x0000), 1, 0x0004), 0, LINK_10_HALF},
        {"forced 100 full", with(with(Regs{}, 0, 0x2100), 1, 0x0004), 0, LINK_100_FULL},
        {"forced 1000 half", with(with(Regs{}, 0, 0x0040), 1, 0x0004), 0, LINK_1000_HALF},
        {"negotiating", with(autoneg_link(0x45E1), 1, 0x780C), 0, LINK_NEGOTIATING},
        {"generic PHY 100 full", autoneg_link(0x45E1), 0x00221610, LINK_100_FULL},
        {"generic PHY 100 half", autoneg_link(0x40A1), 0x00221610, LINK_100_HALF},
        {"generic PHY T4 before 100 half", autoneg_link(0x4281, 0x0381), 0x00221610, LINK_100_T4},
        {"generic PHY nothing common", autoneg_link(0x4001, 0x0001), 0x00221610, LINK_UNKNOWN},
        {"no ack, 100 full ability", autoneg_link(0x0100), 0, LINK_100_FULL},
        {"no ack, 10 half only", autoneg_link(0x0020), 0, LINK_10_HALF},
        {"no ack, no abilities", autoneg_link(0x0000), 0, LINK_NONE},
        {"0x00070430 gigabit full", with(with(autoneg_link(0x4000), 17, 1u << 12), 28, 1u << 5),
         0x00070430, LINK_1000_FULL},
        {"0x00070430 100 half", with(autoneg_link(0x4000), 16, 1u << 12), 0x00070430,
         LINK_100_HALF},
        {"0x00070430 10 full", with(autoneg_link(0x4000), 22, 1u << 6), 0x00070430, LINK_10_FULL},
        {"0x00070430 unknown", autoneg_link(0x4000), 0x00070430, LINK_UNKNOWN},
        {"0x004DD070 100 full", with(autoneg_link(0x4000), 17, 0x6000), 0x004DD070, LINK_100_FULL},
        {"0x004DD070 1000 half", with(autoneg_link(0x4000), 17, 0x8000), 0x004DD070,
         LINK_1000_HALF},
        {"0x004DD070 bits 00", autoneg_link(0x4000), 0x004DD070, LINK_10_FULL},
        {"0x004DD070 bits 11", with(autoneg_link(0x4000), 17, 0xC000), 0x004DD070, LINK_UNKNOWN},
    };
    // No case here uses the PHY that asks for register 28, so the request function can be null.
    for (const DecodeCase& c : cases)
        EXPECT_EQ(mii_decode(c.regs.r, c.phy_id, nullptr), c.expected) << c.what;
}

TEST(MiiDecode, PhyWithRegister28Request) {
    // The partner offers no modes, so the result can come only from the request: bit 0x0008 set
    // gives full duplex, clear gives half. If the request fails, the decoder falls back to 10
    // half.
    Regs regs = autoneg_link(0x4000);
    g_request_value = 0x0008;
    g_request_calls = 0;
    EXPECT_EQ(mii_decode(regs.r, 0x002060C0, phy28_ok), LINK_1000_FULL);
    EXPECT_EQ(g_request_calls, 1);
    g_request_value = 0;
    EXPECT_EQ(mii_decode(regs.r, 0x002060C0, phy28_ok), LINK_1000_HALF);
    EXPECT_EQ(mii_decode(regs.r, 0x002060C0, phy28_fails), LINK_10_HALF);
}

TEST(MiiDecode, PhyIdClearsRevisionBits) {
    // The low four bits are dropped, 0x043F becoming 0x0430, so one id in the decoder matches
    // every revision of a PHY.
    EXPECT_EQ(mii_phy_id(0x0007, 0x043F), 0x00070430u);
    EXPECT_EQ(mii_phy_id(0x004D, 0xD07A), 0x004DD070u);
}

TEST(MiiDecode, SimulatedPhyFollowsLinkState) {
    Regs up, down;
    for (int reg = 0; reg < MII_REG_COUNT; ++reg) {
        up.r[reg] = mii_sim_register(reg, true);
        down.r[reg] = mii_sim_register(reg, false);
    }
    // The id comes from the simulated registers 2 and 3, so the simulated values must fit the
    // decoder branch their own id selects.
    uint32_t id = mii_phy_id(up.r[2], up.r[3]);
    EXPECT_EQ(mii_decode(up.r, id, nullptr), LINK_100_FULL);
    EXPECT_EQ(mii_decode(down.r, id, nullptr), LINK_NONE);
}

TEST(LinkHelpers, LinkLocalRange) {
    auto net = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        uint8_t bytes[4] = {a, b, c, d};
        uint32_t v;
        // Copying the bytes keeps them in network order on any host, as in s_addr.
        memcpy(&v, bytes, 4);
        return v;
    };
    EXPECT_TRUE(ip_is_linklocal(net(169, 254, 0, 1)));
    EXPECT_TRUE(ip_is_linklocal(net(169, 254, 255, 255)));
    EXPECT_FALSE(ip_is_linklocal(net(169, 253, 1, 1)));
    EXPECT_FALSE(ip_is_linklocal(net(192, 0, 2, 1)));
}

} // namespace
