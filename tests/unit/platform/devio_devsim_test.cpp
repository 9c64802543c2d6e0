// devio against the real simulator process (built with this tree).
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

#ifdef PS_DEVSIM_PATH

namespace {

// Runs each test against a simulator process of its own. The clock is frozen at 500, so tick
// counts can be compared exactly, and it moves only when a test sends a command.
class DevsimTest : public ::testing::Test, protected TempDeviceRoot {
  protected:
    void SetUp() override {
        ASSERT_TRUE(make_root());
        ASSERT_TRUE(
            sim_.start(PS_DEVSIM_PATH, root_.string(), {"--freeze-clock", "--clock-start", "500"}));
    }
    void TearDown() override {
        // The simulator is stopped before the root it works in is removed.
        sim_.stop();
        remove_root();
    }
    // Gives the wait status of the process, not its exit code. TearDown calls sim_.stop() again
    // after a test that used this.
    int stop_devsim() { return sim_.stop(); }
    std::string command(const std::string& line) { return sim_.command(line); }
    DevsimProcess sim_;
};

TEST_F(DevsimTest, BoardStartUpRequests) {
    int fd = devio_open("/dev/gpio", O_WRONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    int32_t mode = 3;
    EXPECT_EQ(devio_ioctl(fd, GPIO_SET_BOARD_MODE, &mode), 0);
    int64_t ticks = 0;
    EXPECT_EQ(devio_ioctl(fd, GPIO_GET_CLOCK, &ticks), 0);
    EXPECT_EQ(ticks, 500);
    command("clock advance 7");
    EXPECT_EQ(devio_ioctl(fd, GPIO_GET_CLOCK, &ticks), 0);
    EXPECT_EQ(ticks, 507);
    BoardSignalRequest have{};
    EXPECT_EQ(devio_ioctl(fd, GPIO_GET_SIGNALS, &have), 0);
    EXPECT_EQ(have.signals, 0x1Fu);
    EXPECT_EQ(devio_ioctl_value(fd, GPIO_SERIAL_SWITCH_PROBE, 0), -1);
    EXPECT_EQ(errno, ENOTTY);
    // Asks the simulator over its command channel, which shows that the mode was stored and not
    // merely acknowledged.
    EXPECT_NE(command("gpio state").find("\"board_mode\":3,"), std::string::npos);
    EXPECT_EQ(devio_close(fd), 0);
}

TEST_F(DevsimTest, ButtonConfigAndPress) {
    int fd = devio_open("/dev/button0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << strerror(errno);
    // The -1 must be overwritten by the driver's own value: the configuration found below begins
    // with 0.
    ButtonConfig config{{-1, 0, 0, 0, 0}};
    EXPECT_EQ(devio_ioctl(fd, BUTTON_GET_CONFIG, &config), 0);
    config.word[2] = 5000;
    config.word[3] = 5050;
    EXPECT_EQ(devio_ioctl(fd, BUTTON_SET_CONFIG, &config), 0);
    EXPECT_NE(command("button0 config").find("[0,0,5000,5050,0]"), std::string::npos);
    char c;
    // Nothing has been pressed yet, so the non-blocking read must fail at once instead of waiting.
    EXPECT_EQ(devio_read(fd, &c, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    command("button0 hold");
    pollfd p{fd, POLLIN, 0};
    // The press comes from another process, so the test waits up to five seconds for it.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_EQ(devio_read(fd, &c, 1), 1);
    EXPECT_EQ(c, '1');
    devio_close(fd);
}

TEST_F(DevsimTest, InjectedFailuresAndSimulatorExit) {
    int fd = devio_open("/dev/gpio", O_WRONLY);
    ASSERT_GE(fd, 0);
    int64_t ticks;
    command("fail gpio ioctl EIO");
    EXPECT_EQ(devio_ioctl(fd, GPIO_GET_CLOCK, &ticks), -1);
    EXPECT_EQ(errno, EIO);
    command("fail gpio ioctl off");
    EXPECT_EQ(devio_ioctl(fd, GPIO_GET_CLOCK, &ticks), 0);
    // The descriptor stays open while the simulator exits, so the next request meets a connection
    // whose other end is gone.
    int status = stop_devsim();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(devio_ioctl(fd, GPIO_GET_CLOCK, &ticks), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(devio_open("/dev/gpio", O_WRONLY), -1); // the node went with the simulator
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(devio_close(fd), 0);
}

} // namespace

#endif
