// The network-activity signal against a board device node played in the test: however many
// chunks arrive within one tick, the board gets one request; the next tick may send another.
#include "io/net.h"
#include "io/net_activity.h"
#include "platform/board_io.h"
#include "platform/devio_wire.h"
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kernel_clock.h"
#include "net_fixture.h"

namespace {

constexpr unsigned long SYNC_REQUEST = _IO('x', 1); // answered: every earlier request was served

// "/dev/gpio" served from a thread: accepts opens, records the activity requests (posted,
// unanswered) and answers every other request with success.
class GpioNode {
  public:
    explicit GpioNode(const std::string& path) : path_(path) {
        unlink(path.c_str());
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, path.c_str());
        listen_ = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(listen_, 4), 0);
        EXPECT_EQ(pipe(stop_), 0);
        thread_ = std::thread([this] { run(); });
    }
    ~GpioNode() {
        write(stop_[1], "x", 1);
        thread_.join();
        for (int fd : conns_)
            close(fd);
        close(listen_);
        close(stop_[0]);
        close(stop_[1]);
        unlink(path_.c_str());
    }
    std::vector<int32_t> activity() {
        std::lock_guard lock(mutex_);
        return activity_;
    }

  private:
    void run() {
        for (;;) {
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (int fd : conns_)
                fds.push_back({fd, POLLIN, 0});
            poll(fds.data(), fds.size(), -1);
            if (fds[0].revents) return;
            if (fds[1].revents) conns_.push_back(accept(listen_, nullptr, nullptr));
            for (size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents & POLLIN) serve(fds[i].fd);
        }
    }

    void serve(int fd) {
        char buf[devwire::MAX_MESSAGE];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        if (size_t(n) == sizeof(devwire::Hello)) {
            devwire::Hello h;
            memcpy(&h, buf, sizeof h);
            devwire::HelloReply r{0, 0, h.role == devwire::ROLE_DATA ? 7u : h.session};
            send(fd, &r, sizeof r, MSG_NOSIGNAL);
            return;
        }
        devwire::Request rq;
        memcpy(&rq, buf, sizeof rq);
        if (rq.request == GPIO_NET_ACTIVITY && rq.size == 4) {
            int32_t value;
            memcpy(&value, buf + sizeof rq, sizeof value);
            std::lock_guard lock(mutex_);
            activity_.push_back(value);
        }
        if (rq.flags & devwire::FLAG_NO_REPLY) return;
        devwire::Reply r{0, 0, 0, 0};
        send(fd, &r, sizeof r, MSG_NOSIGNAL);
    }

    std::string path_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::vector<int> conns_;
    std::mutex mutex_;
    std::vector<int32_t> activity_;
};

class NetActivityTest : public NetTest, protected FakeKernelClock {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        install_fake_clock(1000);
        net_activity_flush(); // a request an earlier test's task left is dropped unsent
        mkdir((test_device_root() + "/dev").c_str(), 0755);
        node_ = std::make_unique<GpioNode>(test_device_root() + "/dev/gpio");
        g_board_fd = devio_open("/dev/gpio", O_WRONLY);
        ASSERT_GE(g_board_fd, 0) << strerror(errno);
        static Ticks start = 2000;
        now = start; // a tick no earlier test has signalled in
        start += 1000;
    }
    void TearDown() override {
        if (g_board_fd >= 0) devio_close(g_board_fd);
        g_board_fd = -1;
        net_set_project(0);
        node_.reset();
        remove_fake_clock();
        NetTest::TearDown();
    }
    // The requests the node has received so far (posted ones are not answered: a request that
    // is answered follows them on the same connection).
    std::vector<int32_t> requests() {
        EXPECT_EQ(devio_ioctl(g_board_fd, SYNC_REQUEST, nullptr), 0);
        return node_->activity();
    }
    std::unique_ptr<GpioNode> node_;
};

TEST_F(NetActivityTest, ManyChunksWithinOneTickSendOneRequest) {
    for (int chunk = 0; chunk < 500; ++chunk)
        net_activity_signal();
    EXPECT_EQ(requests().size(), 1u);
    now += 1;
    for (int chunk = 0; chunk < 500; ++chunk)
        net_activity_signal();
    EXPECT_EQ(requests().size(), 2u);
    // Ticks without traffic send nothing; the next chunk after them is shown at once.
    now += 50;
    net_activity_signal();
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(NetActivityTest, ATasksSignalIsSentWhenTheLoopPollsNext) {
    static bool signalled;
    signalled = false;
    auto receiver = +[](intptr_t, intptr_t) {
        net_activity_signal();
        signalled = true;
        task_wait(EV_PORT_IO, 0); // the data goes on to the printer before the loop polls again
    };
    ASSERT_GE(task_create(receiver, 256, 0, 0, "receiver"), 0);
    pass();
    ASSERT_TRUE(signalled);
    EXPECT_TRUE(requests().empty());
    pass();
    EXPECT_EQ(requests().size(), 1u);
    pass();
    EXPECT_EQ(requests().size(), 1u); // sent once
}

TEST_F(NetActivityTest, ValueFollowsTheProject) {
    struct Case {
        int project;
        int32_t value;
    };
    const Case cases[] = {{297, 7}, {302, 7}, {303, 7}, {304, 7}, {298, 1}, {283, 1}, {0, 1}};
    std::vector<int32_t> want;
    for (const Case& c : cases) {
        net_set_project(c.project);
        now += 1;
        net_activity_signal();
        want.push_back(c.value);
    }
    EXPECT_EQ(requests(), want);
}

TEST_F(NetActivityTest, ClockSetBackStillSignals) {
    net_activity_signal();
    now -= 100; // the board clock was set back: traffic is still shown
    net_activity_signal();
    EXPECT_EQ(requests().size(), 2u);
}

TEST_F(NetActivityTest, WithoutBoardDeviceNothingIsSent) {
    int fd = g_board_fd;
    g_board_fd = -1;
    net_activity_signal();
    g_board_fd = fd;
    EXPECT_TRUE(requests().empty());
}

} // namespace
