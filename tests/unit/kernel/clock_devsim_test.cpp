// The kernel clock on a simulated board: a reading is reused within a millisecond, yet the
// clock moved by hand is seen by the very next read, with no wake-up handled in between.
#include "kernel/kernel.h"
#include "platform/board_io.h"
#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

#include "device_root.h"
#include "devsim_process.h"

#ifdef PS_DEVSIM_PATH

namespace {

int clock_entries(const std::string& log) {
    int n = 0;
    for (size_t at = log.find("GPIO_GET_CLOCK"); at != std::string::npos;
         at = log.find("GPIO_GET_CLOCK", at + 1))
        ++n;
    return n;
}

class KernelClockOnBoard : public ::testing::Test, protected TempDeviceRoot {
  protected:
    void SetUp() override {
        ASSERT_TRUE(make_root());
        ASSERT_TRUE(
            sim_.start(PS_DEVSIM_PATH, root_.string(), {"--freeze-clock", "--clock-start", "500"}));
        g_board_fd = devio_open("/dev/gpio", O_WRONLY);
        ASSERT_GE(g_board_fd, 0) << strerror(errno);
        clock_init();
    }
    void TearDown() override {
        if (g_board_fd >= 0) devio_close(g_board_fd);
        g_board_fd = -1;
        clock_init(); // back to the process clock for the other tests
        sim_.stop();
        remove_root();
    }
    DevsimProcess sim_;
};

TEST_F(KernelClockOnBoard, ClockMovedByHandIsSeenByTheNextRead) {
    struct Step {
        const char* change;
        Ticks ticks;
    } steps[] = {
        {"clock advance 7", 507}, {"clock advance 12000", 12507}, {"clock set 900", 900},
        {"clock set -5", -5},     {"clock advance 1", -4},
    };
    for (const Step& s : steps) {
        clock_ticks(); // a reading a moment before the change
        sim_.command(s.change);
        EXPECT_EQ(clock_ticks(), s.ticks) << s.change;
    }
}

TEST_F(KernelClockOnBoard, ReadsWithinAMillisecondTakeOneReading) {
    int before = clock_entries(sim_.command("log gpio"));
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(clock_ticks(), 500);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    int reads = clock_entries(sim_.command("log gpio")) - before;
    EXPECT_GE(reads, 1);
    EXPECT_LE(reads, ms + 2) << ms << " ms";
}

} // namespace

#endif
