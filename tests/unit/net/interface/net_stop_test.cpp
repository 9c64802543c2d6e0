// NetStop at shutdown: the network counts as down afterwards.
#include <gtest/gtest.h>

#include "io/net.h"
#include "net/interface/interface.h"

TEST(NetStop, ClearsTheNetworkUpFlag) {
    net_set_up(0x0100000A);
    ASSERT_TRUE(net_is_up());
    NetStop();
    EXPECT_FALSE(net_is_up());
    net_reset();
}
