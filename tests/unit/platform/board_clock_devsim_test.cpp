// The board clock read against the real simulator: the shared page answers while the open is
// alive and the device serves it; every other case asks the device, with its result.
#include "platform/board_io.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "device_root.h"
#include "devsim_process.h"
#include "emulator.h"

#ifdef PS_DEVSIM_PATH

namespace {

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class BoardClockTest : public ::testing::Test, protected TempDeviceRoot {
  protected:
    void SetUp() override {
        ASSERT_TRUE(make_root());
        ASSERT_TRUE(
            sim_.start(PS_DEVSIM_PATH, root_.string(), {"--freeze-clock", "--clock-start", "500"}));
        fd_ = devio_open("/dev/gpio", O_WRONLY);
        ASSERT_GE(fd_, 0) << strerror(errno);
    }
    void TearDown() override {
        if (fd_ >= 0) devio_close(fd_);
        sim_.stop();
        remove_root();
    }
    std::string command(const std::string& line) { return sim_.command(line); }
    // GPIO_GET_CLOCK entries in the gpio log: all of them, and those served from the page.
    int clock_entries() { return count_of(command("log gpio"), "\"GPIO_GET_CLOCK\""); }
    int page_entries() { return count_of(command("log gpio"), "\"via\":\"page\""); }
    int64_t read_ok() {
        int64_t ticks = -1;
        EXPECT_EQ(board_clock_read(fd_, &ticks), 0) << strerror(errno);
        return ticks;
    }
    DevsimProcess sim_;
    int fd_ = -1;
};

TEST_F(BoardClockTest, FrozenClockMovesOnCommandAndEveryReadIsLogged) {
    EXPECT_EQ(read_ok(), 500); // the first read of an open asks the device
    EXPECT_EQ(read_ok(), 500);
    EXPECT_EQ(page_entries(), 1);
    // The page is updated before the command is answered: the next read sees the change.
    command("clock advance 7");
    EXPECT_EQ(read_ok(), 507);
    command("clock set -5");
    EXPECT_EQ(read_ok(), -5);
    EXPECT_EQ(clock_entries(), 4);
    EXPECT_EQ(page_entries(), 3);
}

TEST_F(BoardClockTest, RunningClockFollowsTheSimulator) {
    read_ok();
    command("clock set 100000");
    command("clock run");
    int64_t before = read_ok();
    std::string reply = command("clock");
    int64_t after = read_ok();
    long long sim_ticks = -1;
    ASSERT_EQ(sscanf(reply.c_str(), "{\"ok\":true,\"ticks\":%lld", &sim_ticks), 1) << reply;
    EXPECT_GE(before, 100000);
    EXPECT_LE(before, sim_ticks);
    EXPECT_LE(sim_ticks, after);
    command("clock freeze");
    int64_t frozen = read_ok();
    EXPECT_EQ(read_ok(), frozen);
}

TEST_F(BoardClockTest, FailingDeviceFailsTheReadUntilItServesAgain) {
    read_ok();
    read_ok();
    command("fail gpio ioctl EIO");
    int64_t ticks = 0;
    EXPECT_EQ(board_clock_read(fd_, &ticks), -1);
    EXPECT_EQ(errno, EIO);
    command("fail gpio ioctl off");
    EXPECT_EQ(read_ok(), 500);
    EXPECT_EQ(read_ok(), 500);
}

TEST_F(BoardClockTest, OpenDroppedWithItsNodeNeverReadsThePageAgain) {
    read_ok();
    read_ok();
    command("node gpio remove");
    command("node gpio restore");
    int64_t ticks = 0;
    EXPECT_EQ(board_clock_read(fd_, &ticks), -1);
    EXPECT_EQ(errno, EIO);
    devio_close(fd_);
    fd_ = devio_open("/dev/gpio", O_WRONLY);
    ASSERT_GE(fd_, 0);
    EXPECT_EQ(read_ok(), 500);
    EXPECT_EQ(read_ok(), 500);
}

TEST_F(BoardClockTest, WithoutThePageEveryReadAsksTheDevice) {
    ASSERT_EQ(unlink(path("/sim/clock").c_str()), 0);
    devio_close(fd_);
    fd_ = devio_open("/dev/gpio", O_WRONLY); // a new open looks for the page again
    ASSERT_GE(fd_, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read_ok(), 500);
    EXPECT_EQ(clock_entries(), 3);
    EXPECT_EQ(page_entries(), 0);
}

TEST_F(BoardClockTest, SimulatorExitFailsTheRead) {
    read_ok();
    read_ok();
    int status = sim_.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(exists("/sim/clock"));
    int64_t ticks = 0;
    EXPECT_EQ(board_clock_read(fd_, &ticks), -1);
    EXPECT_EQ(errno, EIO);
}

TEST_F(BoardClockTest, PostedRequestsKeepRepliesInStep) {
    int32_t activity = 7;
    EXPECT_EQ(devio_ioctl_posted(fd_, GPIO_NET_ACTIVITY, &activity), 0);
    BoardSignalRequest have{};
    EXPECT_EQ(devio_ioctl(fd_, GPIO_GET_SIGNALS, &have), 0);
    EXPECT_EQ(have.signals, 0x1Fu);
    EXPECT_NE(command("gpio state").find("\"net_activity\":7,"), std::string::npos);
    // A failing posted request has no answer to wait for; the next call still gets its own.
    command("fail gpio ioctl EIO");
    EXPECT_EQ(devio_ioctl_posted(fd_, GPIO_NET_ACTIVITY, &activity), 0);
    EXPECT_EQ(devio_ioctl(fd_, GPIO_GET_SIGNALS, &have), -1);
    EXPECT_EQ(errno, EIO);
    command("fail gpio ioctl off");
    int64_t ticks = 0;
    EXPECT_EQ(devio_ioctl(fd_, GPIO_GET_CLOCK, &ticks), 0);
    EXPECT_EQ(ticks, 500);
    std::string log = command("log gpio");
    EXPECT_EQ(count_of(log, "\"GPIO_NET_ACTIVITY\""), 2);
    EXPECT_EQ(count_of(log, "\"errno\":5"), 2);
}

bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

// Every change also moves the change count, seen as soon as the command is answered.
TEST_F(BoardClockTest, EveryClockChangeWakesASleeperOnceAndMovesTheChangeCount) {
    int wake = board_clock_wake_open();
    ASSERT_GE(wake, 0) << strerror(errno);
    board_clock_wake_take(wake); // the start-up's own changes
    EXPECT_FALSE(readable(wake, 0));
    read_ok();
    read_ok(); // the page answers from here on
    for (const char* change : {"clock advance 3", "clock set 900", "clock run", "clock freeze"}) {
        uint32_t changes = board_clock_changes();
        command(change);
        EXPECT_NE(board_clock_changes(), changes) << change;
        EXPECT_TRUE(readable(wake, 5000)) << change;
        board_clock_wake_take(wake);
        EXPECT_FALSE(readable(wake, 0)) << change;
    }
    // Reads change nothing: no wake-up, the same count.
    uint32_t changes = board_clock_changes();
    read_ok();
    command("clock");
    EXPECT_FALSE(readable(wake, 0));
    EXPECT_EQ(board_clock_changes(), changes);
    close(wake);
}

TEST(BoardClockReal, NonSimulatedDescriptorGetsTheRealIoctl) {
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    int64_t ticks = 0;
    EXPECT_EQ(board_clock_read(fd, &ticks), -1);
    EXPECT_EQ(errno, unknown_ioctl_errno());
    int32_t activity = 1;
    EXPECT_EQ(devio_ioctl_posted(fd, GPIO_NET_ACTIVITY, &activity), -1);
    EXPECT_EQ(errno, unknown_ioctl_errno());
    close(fd);
}

} // namespace

#endif
