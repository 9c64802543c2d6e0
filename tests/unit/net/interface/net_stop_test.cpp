// NetStop at shutdown: its listeners are told first, the network counts as down afterwards.
#include <gtest/gtest.h>

#include <string>

#include "io/net.h"
#include "net_reset.h"
#include "net/interface/interface.h"

TEST(NetStop, TellsItsListenersInOrderFirst) {
    static std::string told;
    told.clear();
    Listener first, second;
    first.notify = [](intptr_t) { told += net_is_up() ? "1(up)" : "1"; };
    second.notify = [](intptr_t) { told += "2"; };
    ASSERT_TRUE(event_listen(g_net_stopping, &first));
    ASSERT_TRUE(event_listen(g_net_stopping, &second));
    net_set_up(0x0100000A);
    NetStop();
    EXPECT_EQ(told, "1(up)2"); // before the network counts as down
    EXPECT_FALSE(net_is_up());
    net_reset();
}

TEST(NetStop, ClearsTheNetworkUpFlag) {
    net_set_up(0x0100000A);
    ASSERT_TRUE(net_is_up());
    NetStop();
    EXPECT_FALSE(net_is_up());
    net_reset();
}
