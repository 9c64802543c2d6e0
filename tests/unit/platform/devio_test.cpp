// devio against an in-test simulated node speaking the devio wire protocol.
#include "platform/devio_wire.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <csignal>
#include <string>
#include <sys/time.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "device_root.h"
#include "emulator.h"

namespace {

// The _IO macros put direction and argument size into the request number. T_READ64 brings 8 bytes
// back, T_WRITE20 sends five 4-byte words, T_RW32 does both with 4 bytes and T_NONE carries no
// data.
constexpr unsigned long T_READ64 = _IOR('U', 1, int64_t);
constexpr unsigned long T_WRITE20 = _IOW('U', 2, int32_t[5]);
constexpr unsigned long T_RW32 = _IOWR('U', 3, uint32_t);
constexpr unsigned long T_NONE = _IO('U', 4);
constexpr unsigned long T_FAILS = _IOR('U', 5, int32_t);
// The number looks like that of a request with a pointer to 4 bytes, so only the use of
// devio_ioctl_value tells that the argument is a plain value.
constexpr unsigned long T_VALUE_W = _IOW('U', 6, int32_t); // takes its argument as a value

// A simulated node served from a thread: answers the test requests above, echoes data
// messages with a "re:" prefix, can refuse opens and can vanish.
class FakeNode {
  public:
    // The socket is listening before the thread starts, so a test can open the node as soon as the
    // constructor returns: an early connection waits in the queue until run accepts it. A non-zero
    // open_error makes the node refuse each open with that errno.
    FakeNode(const std::string& path, int open_error = 0) : path_(path), open_error_(open_error) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, path.c_str());
        // SOCK_SEQPACKET keeps message boundaries, so one recv gives one whole message and no
        // length framing is needed.
        listen_ = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(listen_, 8), 0);
        EXPECT_EQ(pipe(stop_), 0);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeNode() { stop(); }

    // Ends the server and every connection, like a simulator that went away.
    void stop() {
        // A test may stop the node itself; the destructor's second call then finds the thread
        // already joined and does nothing.
        if (!thread_.joinable()) return;
        // The byte wakes the poll in run, which has no timeout. The join must come before the
        // closes, because the thread works with these descriptors until it ends.
        write(stop_[1], "x", 1);
        thread_.join();
        for (int fd : conns_)
            close(fd);
        close(listen_);
        close(stop_[0]);
        close(stop_[1]);
    }
    std::vector<int32_t> written; // the last T_WRITE20 argument
    std::atomic<uint32_t> last_flags{0};
    std::atomic<int> reply_delay_us{0}; // a slow driver: signals arrive while the caller waits

  private:
    void run() {
        for (;;) {
            // The set is built anew each round, since connections come and go: index 0 is the stop
            // pipe, 1 the listener, and the connections start at 2.
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (int fd : conns_)
                fds.push_back({fd, POLLIN, 0});
            poll(fds.data(), fds.size(), -1);
            if (fds[0].revents) return;
            // A connection accepted here is not in fds yet, so its first message is served in the
            // next round.
            if (fds[1].revents) conns_.push_back(accept(listen_, nullptr, nullptr));
            // Walks the fds copy and not conns_, because serve erases a closed connection from
            // conns_.
            for (size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents) serve(fds[i].fd);
        }
    }

    // Handles one message. A connection begins with a hello that fixes its role; after that a data
    // connection gets its bytes echoed, and any other role has its message read as a request.
    void serve(int fd) {
        char buf[devwire::MAX_MESSAGE];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            conns_.erase(std::find(conns_.begin(), conns_.end(), fd));
            close(fd);
            return;
        }
        if (!hello_done_[fd]) {
            hello_done_[fd] = true;
            devwire::Hello h;
            memcpy(&h, buf, sizeof h);
            // A data connection is given session 42; another role gets back the session it named
            // in its hello.
            devwire::HelloReply r{0, 0, h.role == devwire::ROLE_DATA ? 42u : h.session};
            if (h.role == devwire::ROLE_DATA) last_flags = h.flags;
            // The refusal travels in the hello reply, after a successful connect, so devio_open
            // has to take its errno from there.
            if (open_error_) r = {-1, open_error_, 0};
            send(fd, &r, sizeof r, MSG_NOSIGNAL);
            role_[fd] = h.role;
            return;
        }
        if (role_[fd] == devwire::ROLE_DATA) {
            std::string echo = "re:" + std::string(buf, n);
            send(fd, echo.data(), echo.size(), MSG_NOSIGNAL);
            return;
        }
        devwire::Request rq;
        memcpy(&rq, buf, sizeof rq);
        // The argument bytes follow directly after the request header in the same message.
        answer(fd, rq, buf + sizeof rq);
    }

    void answer(int fd, const devwire::Request& rq, const char* in) {
        if (reply_delay_us) usleep(reply_delay_us);
        devwire::Reply r{0, 0, 0, 0};
        std::string out;
        if (rq.op == devwire::OP_FSYNC) {
            r.result = 0;
        } else if (rq.request == T_READ64 && rq.form == devwire::FORM_POINTER && rq.size == 0) {
            int64_t v = 0x1122334455667788;
            out.assign(reinterpret_cast<char*>(&v), sizeof v);
        } else if (rq.request == T_WRITE20 && rq.size == 20) {
            // Filled in before the reply is sent, so the words are there once the test's
            // devio_ioctl has returned.
            written.assign(5, 0);
            memcpy(written.data(), in, 20);
            // A result other than 0 shows that the driver's own return value reaches the caller.
            r.result = 7;
        } else if (rq.request == T_RW32 && rq.size == 4) {
            uint32_t v;
            memcpy(&v, in, 4);
            v += 1;
            out.assign(reinterpret_cast<char*>(&v), sizeof v);
        } else if ((rq.request == T_NONE || rq.request == T_VALUE_W) &&
                   rq.form == devwire::FORM_VALUE && rq.size == 0) {
            r.result = int32_t(rq.value * 2);
        } else {
            // Known requests with an unexpected form or size end up here too, so a wrongly encoded
            // call shows as ENOTTY.
            r = {-1, rq.request == T_FAILS ? ENODEV : ENOTTY, 0, 0};
        }
        r.size = out.size();
        // Header and data must leave in one send, since each send is a message of its own.
        std::string msg(reinterpret_cast<char*>(&r), sizeof r);
        msg += out;
        send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
    }

    std::string path_;
    int open_error_;
    int listen_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::vector<int> conns_;
    std::map<int, bool> hello_done_;
    std::map<int, uint32_t> role_;
};

class DevioTest : public ::testing::Test, protected TempDeviceRoot {
  protected:
    void SetUp() override { ASSERT_TRUE(make_root({"dev"})); }
    void TearDown() override { remove_root(); }
    // The host path where a FakeNode has to listen so that devio_open finds it as /dev/ plus the
    // name.
    std::string node(const char* name) { return (root_ / "dev" / name).string(); }
};

TEST_F(DevioTest, IoctlRoundTripsBothDirections) {
    FakeNode sim(node("gpio"));
    int fd = devio_open("/dev/gpio", O_WRONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_TRUE(devio_is_simulated(fd));
    // The mask leaves only the access mode, so other open flags do not matter here.
    EXPECT_EQ(sim.last_flags & O_ACCMODE, uint32_t(O_WRONLY));

    int64_t clock = 0;
    EXPECT_EQ(devio_ioctl(fd, T_READ64, &clock), 0);
    EXPECT_EQ(clock, 0x1122334455667788);

    int32_t words[5] = {1, -2, 3, 4, 5};
    EXPECT_EQ(devio_ioctl(fd, T_WRITE20, words), 7);
    EXPECT_EQ(sim.written, (std::vector<int32_t>{1, -2, 3, 4, 5}));

    uint32_t v = 41;
    EXPECT_EQ(devio_ioctl(fd, T_RW32, &v), 0);
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(devio_close(fd), 0);
    // Closing must also forget the descriptor, since the system can give the same number to an
    // unrelated file next.
    EXPECT_FALSE(devio_is_simulated(fd));
}

TEST_F(DevioTest, ValueArgumentTravelsAsValue) {
    FakeNode sim(node("gpio"));
    int fd = devio_open("/dev/gpio", O_RDWR);
    ASSERT_GE(fd, 0);
    // The node doubles a value argument: 21 comes back as 42. Had a pointer been sent instead, the
    // form would not match and the call would fail.
    EXPECT_EQ(devio_ioctl_value(fd, T_VALUE_W, 21), 42);
    EXPECT_EQ(devio_ioctl_value(fd, T_NONE, 5), 10);
    // A pointer-form call of a no-data request passes the argument itself, as the kernel does.
    EXPECT_EQ(devio_ioctl(fd, T_NONE, reinterpret_cast<void*>(3)), 6);
    devio_close(fd);
}

TEST_F(DevioTest, FailuresComeBackAsErrno) {
    FakeNode sim(node("gpio"));
    int fd = devio_open("/dev/gpio", O_RDWR);
    ASSERT_GE(fd, 0);
    int32_t out = 0;
    errno = 0;
    EXPECT_EQ(devio_ioctl(fd, T_FAILS, &out), -1);
    EXPECT_EQ(errno, ENODEV);
    // Number 99 is unknown to the node, which answers ENOTTY.
    EXPECT_EQ(devio_ioctl(fd, _IOR('U', 99, int32_t), &out), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(devio_ioctl(fd, T_READ64, nullptr), -1); // the copy to a null pointer
    EXPECT_EQ(errno, EFAULT);
    devio_close(fd);
}

TEST_F(DevioTest, DataMessagesAndNonBlockingRead) {
    FakeNode sim(node("button0"));
    int fd = devio_open("/dev/button0", O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    char buf[64];
    EXPECT_EQ(devio_read(fd, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(devio_write(fd, "ab", 2), 2);
    pollfd p{fd, POLLIN, 0};
    // The echo comes from another thread, so the non-blocking descriptor has to be polled before
    // it is read.
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    int pending = 0;
    // The node does not know FIONREAD and would answer ENOTTY, so the count must come from the
    // waiting message: "re:ab" is 5 bytes.
    EXPECT_EQ(devio_ioctl(fd, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, 5);
    ASSERT_EQ(devio_read(fd, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), "re:ab");
    EXPECT_EQ(devio_fsync(fd), 0);
    devio_close(fd);
}

TEST_F(DevioTest, AccessModeIsEnforced) {
    FakeNode sim(node("gpio"));
    int wfd = devio_open("/dev/gpio", O_WRONLY);
    int rfd = devio_open("/dev/gpio", O_RDONLY);
    ASSERT_GE(wfd, 0);
    ASSERT_GE(rfd, 0);
    char c;
    EXPECT_EQ(devio_read(wfd, &c, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(devio_write(rfd, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    devio_close(wfd);
    devio_close(rfd);
}

TEST_F(DevioTest, OpenFailures) {
    errno = 0;
    EXPECT_EQ(devio_open("/dev/gpio", O_WRONLY), -1); // absent node
    EXPECT_EQ(errno, ENOENT);
    {
        // The block ends this node before the next open, but stop does not remove its socket file.
        FakeNode refusing(node("gpio"), EBUSY);
        EXPECT_EQ(devio_open("/dev/gpio", O_WRONLY), -1);
        EXPECT_EQ(errno, EBUSY);
    }
    // The socket file is left behind with nobody serving it: like a node without a driver.
    EXPECT_EQ(devio_open("/dev/gpio", O_WRONLY), -1);
    EXPECT_EQ(errno, ENXIO);
}

TEST_F(DevioTest, ServerGoneIsAnErrorNotACrash) {
    FakeNode sim(node("gpio"));
    int fd = devio_open("/dev/gpio", O_RDWR);
    ASSERT_GE(fd, 0);
    sim.stop();
    int64_t clock;
    EXPECT_EQ(devio_ioctl(fd, T_READ64, &clock), -1);
    EXPECT_EQ(errno, EIO);
    char buf[8];
    int pending = 0;
    EXPECT_EQ(devio_ioctl(fd, FIONREAD, &pending), -1); // fails after hang-up
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(devio_read(fd, buf, sizeof buf), 0); // hang-up reads as end of file
    EXPECT_EQ(devio_write(fd, "x", 1), -1);        // no SIGPIPE
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(devio_close(fd), 0);
}

TEST_F(DevioTest, CharacterDevicesUseTheRealCalls) {
    int fd = devio_open("/dev/null", O_RDWR); // never mapped: the host's own node
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(devio_is_simulated(fd));
    char buf[4];
    EXPECT_EQ(devio_read(fd, buf, sizeof buf), 0);
    EXPECT_EQ(devio_write(fd, "abc", 3), 3);
    int64_t v;
    // The request reaches the host's own null device, which does not know it.
    EXPECT_EQ(devio_ioctl(fd, T_READ64, &v), -1);
    EXPECT_EQ(errno, unknown_ioctl_errno());
    EXPECT_EQ(devio_close(fd), 0);
    EXPECT_EQ(devio_close(fd), -1);
    EXPECT_EQ(errno, EBADF);
}

} // namespace

// Signals interrupt the daemon thread at any moment (SIGINT, SIGPIPE): an ioctl interrupted
// while it waits for its reply must still get its own reply, never the previous one.
TEST_F(DevioTest, SignalsDoNotPutRepliesOutOfStep) {
    FakeNode sim(node("gpio"));
    // Each reply takes at least three periods of the 100 microsecond timer below, so signals keep
    // arriving during the waits.
    sim.reply_delay_us = 300;
    int fd = devio_open("/dev/gpio", O_RDWR);
    ASSERT_GE(fd, 0);
    struct sigaction sa = {}, old = {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask); // no SA_RESTART: the wait is interrupted with EINTR
    sigaction(SIGALRM, &sa, &old);
    itimerval every = {{0, 100}, {0, 100}};
    setitimer(ITIMER_REAL, &every, nullptr);
    int wrong = 0;
    for (uint32_t i = 0; i < 300; ++i) {
        uint32_t v = i;
        // Each call has a different right answer, so a late reply is noticed: for i = 5 the answer
        // is 6, while the reply to the previous call would hold 5.
        if (devio_ioctl(fd, T_RW32, &v) != 0 || v != i + 1) ++wrong;
    }
    itimerval off = {};
    // The timer has to stop before the old handler returns, because the default action of SIGALRM
    // ends the process.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(wrong, 0);
    devio_close(fd);
}
