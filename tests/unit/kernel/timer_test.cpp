/*
 * Arms timers and runs the list for chosen times, then checks which callbacks ran and in what
 * order. Each callback appends its arg1 to the vector behind g_fired, so a test points g_fired at
 * its own vector before any timer runs.
 */
#include "kernel_fixture.h"

#include <vector>

namespace {

std::vector<intptr_t>* g_fired = nullptr;
void record_fire(intptr_t arg1, intptr_t) {
    g_fired->push_back(arg1);
}

using TimerTest = KernelTest;

TEST_F(TimerTest, RunsInDeadlineOrderEqualDeadlinesFirstArmedFirst) {
    std::vector<intptr_t> fired;
    g_fired = &fired;
    Timer t[5];
    const Ticks timeouts[] = {30, 10, 30, 20, 10};
    for (int i = 0; i < 5; ++i) {
        t[i].arg1 = i;
        t[i].callback = record_fire;
        timer_arm(&t[i], timeouts[i]);
    }
    EXPECT_EQ(timer_next_deadline(), now + 10);

    timer_list_run(timer_list(), now + 19); // only the two 10-tick timers are due
    EXPECT_EQ(fired, (std::vector<intptr_t>{1, 4}));
    // A deadline equal to the given time is due: the 20-tick timer 3 runs first, then 0 and 2 in
    // arming order.
    timer_list_run(timer_list(), now + 30);
    EXPECT_EQ(fired, (std::vector<intptr_t>{1, 4, 3, 0, 2}));
    EXPECT_EQ(timer_next_deadline(), INT64_MAX);
    for (auto& timer : t)
        EXPECT_EQ(timer.linked, 0);
}

TEST_F(TimerTest, RearmingMovesTheTimerAndNullCallbackIsSkipped) {
    std::vector<intptr_t> fired;
    g_fired = &fired;
    Timer a, b;
    a.arg1 = 1;
    a.callback = record_fire;
    timer_arm(&a, 5);
    timer_arm(&b, 7);  // no callback
    timer_arm(&a, 50); // re-armed: unlinked first, now after b
    EXPECT_EQ(timer_next_deadline(), now + 7);
    // The result is the time passed in, not the next deadline, which is now + 50.
    EXPECT_EQ(timers_run(now + 10), now + 10);
    EXPECT_TRUE(fired.empty());
    // A timer without a callback is still unlinked when due.
    EXPECT_EQ(b.linked, 0);
    EXPECT_NE(a.linked, 0);
    timers_run(now + 50);
    EXPECT_EQ(fired, (std::vector<intptr_t>{1}));
}

TEST_F(TimerTest, NegativeTimeoutIsDueAtTheNextPass) {
    std::vector<intptr_t> fired;
    g_fired = &fired;
    Timer a;
    a.arg1 = 9;
    a.callback = record_fire;
    timer_arm(&a, -3);
    timers_run(now);
    EXPECT_EQ(fired, (std::vector<intptr_t>{9}));
}

} // namespace
