// Task "bootp" on real sockets (the loopback of the test's own namespace): the daemon's stop
// while it waits for a reply ends it at once, without using the sockets the stop closed and
// without changing the address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "io/net_fixture.h"
#include "net/dhcp/dhcp.h"
#include "net/interface/interface.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"

namespace {

class DhcpTaskStopTest : public NetnsTest {
  protected:
    void SetUp() override {
        NetnsTest::SetUp();
        if (IsSkipped()) return;
        saved_ifname_ = g_active_ifname;
        g_active_ifname = "lo";
        const uint8_t mac[6] = {0x00, 0x20, 0x4A, 0x0A, 0x0B, 0x0C};
        memcpy(g_own_mac_addr, mac, 6);
        const uint8_t configured[4] = {192, 0, 2, 200};
        memcpy(g_params.ip_addr, configured, 4);
    }
    void TearDown() override {
        if (saved_ifname_) g_active_ifname = saved_ifname_;
        g_params.ip_dhcp = 0;
        g_params.ip_bootp = 0;
        memset(g_params.ip_bootp_addr, 0, 4);
        NetnsTest::TearDown();
    }

  private:
    const char* saved_ifname_ = nullptr;
};

TEST_F(DhcpTaskStopTest, StopWhileWaitingForAReplyEndsTheTaskCleanly) {
    struct Case {
        const char* name;
        int dhcp, bootp;
        bool earlier_lease; // a restart asks for the old address first
    };
    const Case cases[] = {
        {"discover", 1, 0, false},
        {"reboot with a lease", 1, 0, true},
        {"bootp", 0, 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        g_params.ip_dhcp = static_cast<uint8_t>(k.dhcp);
        g_params.ip_bootp = static_cast<uint8_t>(k.bootp);
        const uint8_t lease[4] = {192, 0, 2, 200};
        memset(g_params.ip_bootp_addr, 0, 4);
        if (k.earlier_lease) memcpy(g_params.ip_bootp_addr, lease, 4);
        // A lost lease would give the address up for a link-local one.
        g_params.ip_set_by = k.bootp ? IP_BY_BOOTP : IP_BY_DHCP;
        uint8_t before[4];
        memcpy(before, g_params.ip_addr, 4);

        dhcp_start();
        int id = task_find("bootp");
        ASSERT_GE(id, 0);
        ASSERT_TRUE(pump_until([&] { return task_waits_for(id, TCP_ERR) != 0; }));
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        dhcp_stop();
        // Far less than the reply wait (five seconds): the stop ends the wait.
        bool ended = pump_until([] { return task_find("bootp") < 0; }, 2000);
        std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ended);
        EXPECT_EQ(err, "");
        EXPECT_EQ(memcmp(g_params.ip_addr, before, 4), 0);
        dhcp_stop(); // a second stop, with no task, does nothing
    }
}

} // namespace
