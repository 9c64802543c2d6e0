#include <gtest/gtest.h>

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

} // namespace
