// The link monitor's message handler: only a change of the active interface's running state
// is a link change; and the simulated PHY with a fixture file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <string>
#include <unistd.h>

#include "kernel/kernel.h"
#include "net/interface/interface.h"
#include "platform/mii.h"

namespace {

// Kernel time during these tests; it moves only when changes() advances it.
Ticks g_now = 1000;
Ticks test_clock() {
    return g_now;
}

// A link message without attributes: the netlink header directly followed by the interface data,
// as the handler reads it from a socket buffer.
struct LinkMessage {
    nlmsghdr header;
    ifinfomsg info;
};

LinkMessage new_link(int index, unsigned flags, uint16_t type = RTM_NEWLINK) {
    LinkMessage m{};
    m.header.nlmsg_len = sizeof m;
    m.header.nlmsg_type = type;
    m.info.ifi_index = index;
    m.info.ifi_flags = flags;
    return m;
}

class LinkMonitor : public ::testing::Test {
  protected:
    void SetUp() override {
        task_kernel_init();
        clock_set_source(test_clock);
        g_active_ifname = "lo"; // an interface every namespace has
        g_wireless_ifname = "wlan-none";
        g_wifi_state = 0;
        g_last_link_change = 0;
        // The handler sees interface indexes, not names, so the real index of lo is needed; 0
        // would mean it was not found.
        lo_ = static_cast<int>(if_nametoindex("lo"));
        ASSERT_GT(lo_, 0);
    }
    void TearDown() override {
        clock_set_source(nullptr);
        g_active_ifname = "eth0";
        g_wireless_ifname = "wlan0";
    }
    // Delivers a message and says whether it counted as a link change.
    bool changes(const LinkMessage& m) {
        // Time must move before each message. A change is recognised by a new value in
        // g_last_link_change, and with a standing clock two changes in a row would leave the same
        // stamp.
        g_now += 10;
        Ticks before = g_last_link_change;
        msg_handler(nullptr, &m.header);
        return g_last_link_change != before;
    }
    int lo_ = 0;
};

TEST_F(LinkMonitor, OnlyRunningStateChangesOfTheActiveInterfaceCount) {
    const unsigned running = IFF_UP | IFF_RUNNING;
    struct Step {
        LinkMessage message;
        bool change;
        const char* what;
    };
    // The order matters, as each expectation depends on the state the earlier steps left. The
    // ignored messages must not touch that state either: the address and removal messages carry
    // the running flag while lo counts as not running, yet the next RTM_NEWLINK with that flag is
    // still a change. The last step leaves lo not running, so the first step also holds when the
    // test is repeated in one process.
    const Step steps[] = {
        {new_link(lo_, running), true, "running (state before: unknown or not running)"},
        {new_link(lo_, running), false, "same state again"},
        {new_link(lo_, running | IFF_PROMISC), false, "promiscuous mode only"},
        {new_link(lo_, IFF_UP), true, "no longer running"},
        {new_link(lo_, IFF_UP | IFF_PROMISC), false, "promiscuous mode while not running"},
        {new_link(987654, running), false, "another interface"},
        {new_link(lo_, running, RTM_NEWADDR), false, "address message"},
        {new_link(lo_, running, RTM_DELLINK), false, "link removal message"},
        {new_link(lo_, running), true, "running again"},
        {new_link(lo_, IFF_UP), true, "not running at the end"},
    };
    for (const Step& s : steps)
        EXPECT_EQ(changes(s.message), s.change) << s.what;
}

TEST_F(LinkMonitor, WiredChangesIgnoredWhileWirelessIsActive) {
    // With wireless active, both states are sent in turn. Whatever state was remembered, one of
    // them would count as a change if the handler still looked at lo.
    g_wifi_state = 1;
    EXPECT_FALSE(changes(new_link(lo_, IFF_UP)));
    EXPECT_FALSE(changes(new_link(lo_, IFF_UP | IFF_RUNNING)));
}

TEST_F(LinkMonitor, ShortMessageIsIgnored) {
    LinkMessage m = new_link(lo_, IFF_UP);
    // The length now covers only the header, so the interface data behind it must not be read as
    // part of the message.
    m.header.nlmsg_len = sizeof(nlmsghdr);
    EXPECT_FALSE(changes(m));
}

TEST(SimulatedPhy, FixtureOverridesRegistersAndLinkFollowsCarrier) {
    // The process id keeps test runs at the same time out of each other's directory.
    std::string root = "/tmp/netif-mii-" + std::to_string(getpid());
    std::filesystem::create_directories(root + "/sim/mii");
    FILE* f = fopen((root + "/sim/mii/nosuch7").c_str(), "w");
    ASSERT_TRUE(f);
    // Each line holds a register number in decimal and its value in hex. Register 1 is left out on
    // purpose below: it keeps its simulated value, whose link bit 0x4 follows the carrier.
    fputs("5 0x41e1\n17 0x6000\n", f);
    fclose(f);
    setenv("DEVICE_ROOT", root.c_str(), 1);
    EXPECT_TRUE(mii_simulated("nosuch7"));
    EXPECT_EQ(mii_phy_probe("nosuch7", 0), 0);
    uint16_t value = 0;
    ASSERT_EQ(mii_read("nosuch7", 0, 5, &value), 0);
    EXPECT_EQ(value, 0x41e1);
    ASSERT_EQ(mii_read("nosuch7", 0, 17, &value), 0);
    EXPECT_EQ(value, 0x6000);
    ASSERT_EQ(mii_read("nosuch7", 0, 1, &value), 0);
    EXPECT_EQ(value & 0x4, 0); // no carrier file: no link
    EXPECT_EQ(mii_link_mode("nosuch7"), LINK_NONE);
    EXPECT_EQ(link_is_up("nosuch7", 0), 0);
    // Without a fixture an interface that does not exist has no PHY.
    EXPECT_FALSE(mii_simulated("nosuch8"));
    EXPECT_EQ(mii_read_reg("nosuch8", 1), 0);
    // The variable is process-wide and would redirect later tests to the directory removed next.
    unsetenv("DEVICE_ROOT");
    std::filesystem::remove_all(root);
}

TEST(MiiSection, TextFormShowsLastRegisters) {
    // Each value carries its own register number, so a mixed-up column shows at once: register 16
    // must print as 0x0110. The section jumps from register 6 to 16.
    for (int i = 0; i < MII_REG_COUNT; ++i)
        g_netif.mii[i] = static_cast<uint16_t>(0x100 + i);
    char buffer[512];
    int n = mii_register_section(buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, n),
              "\nMII controller register\n"
              "  [00]:0x0100 [01]:0x0101 [02]:0x0102 [03]:0x0103 [04]:0x0104\n"
              "  [05]:0x0105 [06]:0x0106 [16]:0x0110 [17]:0x0111 [18]:0x0112\n\n\n");
    // With too little room the result stays below the buffer size. It counts what was written, not
    // what the full text would need as snprintf does.
    EXPECT_LT(mii_register_section(buffer, 40, 0), 40);
}

} // namespace
