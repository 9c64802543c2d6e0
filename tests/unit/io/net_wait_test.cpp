// How long an idle main-loop pass may sleep: until the next timer or the deferred work a port
// asked for, in whole ticks, never longer than the cap.
#include <climits>
#include <gtest/gtest.h>

#include "io/net.h"

namespace {

constexpr int TICK_MS = 1000 / TICKS_PER_SECOND;

struct WaitCase {
    const char* what;
    Ticks now;
    Ticks due;     // next timer
    Ticks wake_by; // deferred work (INT64_MAX: none asked for)
    int wait_ms;
};

class NetWaitTest : public ::testing::TestWithParam<WaitCase> {
  protected:
    void SetUp() override { net_wait_ms(0, 0); } // forgets what earlier tests asked for
};

TEST_P(NetWaitTest, SleepsUntilTheEarliestDeadline) {
    const WaitCase& c = GetParam();
    if (c.wake_by != INT64_MAX) net_wake_by(c.wake_by);
    EXPECT_EQ(net_wait_ms(c.now, c.due), c.wait_ms) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetWaitTest,
    ::testing::Values(
        WaitCase{"no timer, nothing deferred: the cap", 1000, INT64_MAX, INT64_MAX,
                 NET_MAX_WAIT_MS},
        WaitCase{"timer in 3 ticks", 1000, 1003, INT64_MAX, 3 * TICK_MS},
        WaitCase{"timer due now", 1000, 1000, INT64_MAX, 0},
        WaitCase{"timer overdue", 1000, 990, INT64_MAX, 0},
        WaitCase{"timer far off: the cap", 1000, 1000 + 3600 * TICKS_PER_SECOND, INT64_MAX,
                 NET_MAX_WAIT_MS},
        WaitCase{"deferred work before the timer", 1000, 1050, 1002, 2 * TICK_MS},
        WaitCase{"deferred work after the timer", 1000, 1002, 1050, 2 * TICK_MS},
        WaitCase{"deferred work already due", 1000, INT64_MAX, 1000, 0},
        WaitCase{"negative clock", -500, -499, INT64_MAX, TICK_MS},
        WaitCase{"negative clock, no timer", -500, INT64_MAX, INT64_MAX, NET_MAX_WAIT_MS},
        WaitCase{"clock near its end", INT64_MAX - 5, INT64_MAX, INT64_MAX, 5 * TICK_MS}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::to_string(info.index); });

TEST(NetWakeBy, TheEarliestAskWinsAndHoldsForOneWaitOnly) {
    net_wait_ms(0, 0);
    net_wake_by(1040);
    net_wake_by(1010);
    net_wake_by(1020);
    EXPECT_EQ(net_wait_ms(1000, INT64_MAX), 10 * TICK_MS);
    // Forgotten by the wait that used it: the pass that defers the work asks again.
    EXPECT_EQ(net_wait_ms(1000, INT64_MAX), NET_MAX_WAIT_MS);
}

} // namespace
