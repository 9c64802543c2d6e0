// devio against the real simulator process (built with this tree).
#include "platform/board_io.h"
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifdef PS_DEVSIM_PATH

namespace {

class DevsimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/psu.XXXXXX";
        root_ = mkdtemp(tmpl);
        setenv("DEVICE_ROOT", root_.c_str(), 1);
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execl(PS_DEVSIM_PATH, "devsim", "--root", root_.c_str(), "--freeze-clock",
                  "--clock-start", "500", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid_, 0);
        for (int i = 0; i < 500 && !std::filesystem::exists(root_ + "/sim/ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(root_ + "/sim/ready"));
    }
    void TearDown() override {
        stop_devsim();
        unsetenv("DEVICE_ROOT");
        std::filesystem::remove_all(root_);
    }
    int stop_devsim() {
        int status = -1;
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        return status;
    }
    // One control command, its JSON reply line.
    std::string command(const std::string& line) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = root_ + "/sim/control";
        strcpy(addr.sun_path, path.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        std::string msg = line + "\n";
        send(fd, msg.data(), msg.size(), 0);
        std::string reply;
        char buf[4096];
        ssize_t n;
        while (reply.find('\n') == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0)
            reply.append(buf, n);
        close(fd);
        return reply;
    }
    std::string root_;
    pid_t pid_ = -1;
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
    EXPECT_NE(command("gpio state").find("\"board_mode\":3,"), std::string::npos);
    EXPECT_EQ(devio_close(fd), 0);
}

TEST_F(DevsimTest, ButtonConfigAndPress) {
    int fd = devio_open("/dev/button0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << strerror(errno);
    ButtonConfig config{{-1, 0, 0, 0, 0}};
    EXPECT_EQ(devio_ioctl(fd, BUTTON_GET_CONFIG, &config), 0);
    config.word[2] = 5000;
    config.word[3] = 5050;
    EXPECT_EQ(devio_ioctl(fd, BUTTON_SET_CONFIG, &config), 0);
    EXPECT_NE(command("button0 config").find("[0,0,5000,5050,0]"), std::string::npos);
    char c;
    EXPECT_EQ(devio_read(fd, &c, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    command("button0 hold");
    pollfd p{fd, POLLIN, 0};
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
