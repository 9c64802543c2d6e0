/*
 * Gives component tests a private network namespace and a kernel and dispatcher reset around each
 * test, plus helpers to drive both by hand. A googletest environment enters the namespace before
 * the first test and records the outcome, which NetnsTest reads to run or skip. Waiting and
 * feeding both go through pump_until, which repeats the loop pass until a condition holds or the
 * time is up. The kernel tables and the task counter are shared by the whole process, so a test
 * depends on the resets in SetUp and TearDown.
 */
#include "net_fixture.h"
#include "kernel_clock.h"
#include "loop_pass.h"
#include "loopback.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool g_netns_ok = false;
std::string g_netns_failure = "network namespace not set up";

class NetnsEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // Moves the calling thread only; threads started later inherit the namespace, so this has
        // to come before them.
        if (unshare(CLONE_NEWNET) != 0) {
            g_netns_failure = std::string("unshare(CLONE_NEWNET) failed: ") + strerror(errno) +
                              " (component tests need root)";
            return;
        }
        if (!bring_lo_up()) {
            g_netns_failure = std::string("bringing lo up failed: ") + strerror(errno);
            return;
        }
        g_netns_ok = true;
    }
};

// Registered during static initialization, before the tests run; googletest owns and deletes the
// object.
[[maybe_unused]] auto* const g_env = ::testing::AddGlobalTestEnvironment(new NetnsEnvironment);

} // namespace

bool netns_ready() {
    return g_netns_ok;
}
const std::string& netns_failure() {
    return g_netns_failure;
}

const std::string& test_device_root() {
    // Built on the first call and kept, so every test of the process gets the same directory.
    // mkdtemp writes the name into tmpl, which therefore has to be a writable array.
    static std::string root = [] {
        char tmpl[] = "/tmp/netXXXXXX";
        std::string dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        mkdir((dir + "/var").c_str(), 0755);
        mkdir((dir + "/var/tmp").c_str(), 0755);
        mkdir((dir + "/var/wifi").c_str(), 0755);
        return dir;
    }();
    return root;
}

int g_tasks_started = 0;

void hold_until_closed(intptr_t socket, intptr_t) {
    g_tasks_started++;
    Stream st;
    stream_attach(&st, reinterpret_cast<Socket*>(socket), nullptr);
    char line[64];
    while (stream_read_line(&st, line, sizeof line, 0)) {
    }
    stream_close(&st);
    task_exit();
}

void NetTest::SetUp() {
    g_tasks_started = 0;
    setenv("DEVICE_ROOT", test_device_root().c_str(), 1);
    task_kernel_reset();
    net_reset();
}

void NetTest::TearDown() {
    // Let tasks that are finishing end on their own before the tables are dropped.
    pump_until([] { return task_ready_count() == 0; }, 200);
    task_kernel_reset();
    net_reset();
}

void NetnsTest::SetUp() {
    // GTEST_SKIP returns from here, yet googletest still calls TearDown, so the resets there also
    // run after a skip.
    if (!netns_ready()) GTEST_SKIP() << "component test skipped: " << netns_failure();
    NetTest::SetUp();
}

void NetTest::pass() {
    loop_pass();
}

bool NetTest::pump_until(const std::function<bool()>& done, int limit_ms) {
    return run_passes_until(pass, done, limit_ms);
}

void NetTest::pump_for(int ms) {
    pump_until([] { return false; }, ms);
}

bool NetTest::feed(int fd, const std::string& data) {
    size_t off = 0;
    return pump_until(
        [&] {
            // Sending must not block, since the tasks that empty the socket run on this same
            // thread. `off` survives between passes: if 4 of 10 bytes are taken, the next pass
            // offers the remaining 6.
            while (off < data.size()) {
                ssize_t n =
                    send(fd, data.data() + off, data.size() - off, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n <= 0) return false;
                off += static_cast<size_t>(n);
            }
            return true;
        },
        20000);
}

namespace {
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
} // namespace

int tcp_listener(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    // An earlier test's connection on the port may still be in TIME_WAIT.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int tcp_client(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int tcp_client_from(uint16_t port, const char* source) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one and only the source address is fixed.
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to = loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

Socket* socket_for(int fd, int family) {
    auto* s = new Socket;
    s->fd = fd;
    s->family = family;
    s->type = SOCK_STREAM;
    EXPECT_TRUE(sock_set_nonblocking(s));
    return s;
}
