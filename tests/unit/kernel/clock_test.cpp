#include <gtest/gtest.h>

#include "kernel/clock_cache.h"
#include "kernel/kernel.h"
#include "platform/board_io.h"

#include <sys/times.h>
#include <unistd.h>

namespace {

Ticks g_fake = 0;
Ticks fake_clock() {
    return g_fake;
}

TEST(Clock, TestSourceDrivesTicksAndUptime) {
    g_fake = 5000;
    clock_set_source(fake_clock);
    clock_init();
    EXPECT_EQ(clock_start_ticks(), 5000);
    g_fake = 5123;
    EXPECT_EQ(clock_ticks(), 5123);
    EXPECT_EQ(clock_uptime(), 123);
    clock_set_source(nullptr);
}

TEST(Clock, WithoutTheBoardTheProcessClockCountsTenMillisecondTicks) {
    ASSERT_EQ(g_board_fd, -1);
    struct tms unused;
    long per_second = sysconf(_SC_CLK_TCK);
    Ticks before = static_cast<Ticks>(times(&unused)) * TICKS_PER_SECOND / per_second;
    Ticks ticks = clock_ticks();
    Ticks after = static_cast<Ticks>(times(&unused)) * TICKS_PER_SECOND / per_second;
    EXPECT_GE(ticks, before - 1);
    EXPECT_LE(ticks, after + 1);
}

// A reading is reused for less than a millisecond after it was taken, never after the board
// clock was changed by hand, after it was dropped, or for a host clock that went back.
TEST(Clock, ReadingIsReusedOnlyWhileYoungerThanAMillisecondAndUnchanged) {
    struct Case {
        int64_t age_ns;
        uint32_t changes; // the board's change count when asked (3 when the reading was taken)
        bool forgotten;
        bool reused;
    } cases[] = {
        {0, 3, false, true},
        {CLOCK_REUSE_NS - 1, 3, false, true},
        {CLOCK_REUSE_NS, 3, false, false},
        {10 * CLOCK_REUSE_NS, 3, false, false},
        {-1, 3, false, false},
        {0, 3, true, false},
        {0, 4, false, false},
        {0, 2, false, false}, // a count that wrapped or restarted is a change too
    };
    for (const Case& c : cases) {
        ClockCache cache;
        EXPECT_FALSE(cache.fresh(5000, 3)); // nothing read yet
        cache.store(777, 5000, 3);
        if (c.forgotten) cache.forget();
        EXPECT_EQ(cache.fresh(5000 + c.age_ns, c.changes), c.reused)
            << c.age_ns << " " << c.changes << " " << c.forgotten;
        EXPECT_EQ(cache.ticks, 777);
    }
}

// A reading taken in the last millisecond of a tick is not reused once the next tick has begun:
// data that arrives then must not be dated a tick before a reading anyone could take after it.
TEST(Clock, ReadingIsNotReusedPastTheEndOfItsTick) {
    struct Case {
        int64_t taken_ns;
        int64_t asked_ns;
        bool reused;
    } cases[] = {
        {5 * CLOCK_TICK_NS, 5 * CLOCK_TICK_NS + CLOCK_REUSE_NS - 1, true},
        {6 * CLOCK_TICK_NS - CLOCK_REUSE_NS / 2, 6 * CLOCK_TICK_NS - 1, true},
        {6 * CLOCK_TICK_NS - CLOCK_REUSE_NS / 2, 6 * CLOCK_TICK_NS, false},
        {6 * CLOCK_TICK_NS - 1, 6 * CLOCK_TICK_NS + 1, false},
    };
    for (const Case& c : cases) {
        ClockCache cache;
        cache.store(777, c.taken_ns, 3);
        EXPECT_EQ(cache.fresh(c.asked_ns, 3), c.reused) << c.taken_ns << " " << c.asked_ns;
    }
}

TEST(Clock, TestSourceIsNeverCached) {
    g_fake = 10;
    clock_set_source(fake_clock);
    EXPECT_EQ(clock_ticks(), 10);
    g_fake = 11; // within the same microsecond: a test clock moves at once
    EXPECT_EQ(clock_ticks(), 11);
    clock_set_source(nullptr);
}

} // namespace
