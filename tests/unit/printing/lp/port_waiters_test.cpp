// Waiters for a printer port: their order, and the claims it lets through.
#include "kernel_clock.h"
#include "lp_fixture.h"

namespace {

class PortWaitersTest : public LpTest {};

constexpr int OTHER_TASK = 7; // a task id that is not the caller's (tests run outside tasks)

TEST_F(PortWaitersTest, OnlyTheFirstWaiterMayClaim) {
    g_params.lp[2].prt_port = 1; // logical printer 3 on printer port 1
    PortWaiter first;
    PortWaiter second;
    port_wait_join(&first, 2, 0);
    port_wait_join(&second, 1, OPEN_PHYSICAL); // printer port 1 itself: the same queue
    EXPECT_EQ(port_waiting(2), 2);
    EXPECT_EQ(port_waiting(0), 0) << "another port's queue";
    EXPECT_TRUE(port_wait_first(&first));
    EXPECT_FALSE(port_wait_first(&second));

    // Another task is first: every claim of the caller, a test too, is refused, and a one-try
    // claim of port 1 does not pass the waiters.
    first.task = OTHER_TASK;
    EXPECT_EQ(port_open(2, OPEN_TEST, 1), -1);
    EXPECT_EQ(port_open(2, 0, 1), -1);
    EXPECT_EQ(port_open(1, OPEN_PHYSICAL, 1), -1);
    EXPECT_EQ(port_claim(1)->owner, CLAIM_FREE);
    EXPECT_EQ(port_open(0, 0, 1), 0) << "another port is not held back";
    port_close(0, 0);

    // The first leaves: the second, the caller's, is first and claims.
    port_wait_leave(&first);
    EXPECT_TRUE(port_wait_first(&second));
    EXPECT_EQ(port_waiting(2), 1);
    EXPECT_EQ(port_open(2, 0, 1), 2);
    port_wait_leave(&second);
    EXPECT_EQ(port_waiting(2), 0);
    port_close(2, 0);
    EXPECT_EQ(port_open(2, OPEN_TEST, 1), 2) << "nobody waits";
}

TEST_F(PortWaitersTest, AWaiterForNoPortQueuesNothing) {
    PortWaiter waiter;
    port_wait_join(&waiter, 8, 0); // logical printers are 0 to 7
    EXPECT_FALSE(waiter.linked);
    EXPECT_TRUE(port_wait_first(&waiter));
    port_wait_leave(&waiter); // nothing to leave
    EXPECT_EQ(port_waiting(8), 0);
}

// How long a port has been held tells a waiting job how long it may wait.
TEST_F(PortWaitersTest, APortTellsHowLongItsClaimHasBeenHeld) {
    FakeKernelClock::install_fake_clock(1000);
    g_params.lp[3].prt_port = 1;
    EXPECT_EQ(port_held_for(3), -1) << "free";
    ASSERT_EQ(port_open(3, 0, 1), 3);
    FakeKernelClock::now += 120;
    EXPECT_EQ(port_held_for(3), 120);
    EXPECT_EQ(port_held_for(1), -1) << "another port";
    EXPECT_EQ(port_held_for(8), -1) << "no logical printer";
    port_close(3, 0);
    EXPECT_EQ(port_held_for(3), -1);
    ASSERT_EQ(port_open(3, 0, 2), 3);
    EXPECT_EQ(port_held_for(3), 0) << "a new claim counts from its own start";
    port_close(3, 0);
    FakeKernelClock::remove_fake_clock();
}

} // namespace
