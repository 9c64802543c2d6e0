// Local datagram sockets, the supplicant control socket, netlink and multicast sockets.
#include "net_fixture.h"

#include <arpa/inet.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Runs the socket layer against real kernel sockets, with plain descriptors or the kernel itself
// as the other end. Paths passed to the socket layer are logical and resolve below
// test_device_root(), so the tests prepend that root when they touch the same file directly. Calls
// that have to wait run in a task: the test hands over a job struct on its own stack as an integer
// word, the task fills it and sets done before it exits, and pump_until drives the tasks until
// then.
int bound_unix_server(const std::string& logical) {
    std::string path = test_device_root() + logical;
    // A file left from an earlier run would make bind fail with EADDRINUSE.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(NetTest, DeviceFilesOpenThroughTheDeviceLayer) {
    std::string dir = test_device_root() + "/dev";
    mkdir(dir.c_str(), 0755);
    int f = open((dir + "/button7").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(write(f, "press", 5), 5);
    close(f);

    Socket s;
    ASSERT_EQ(sock_open_file(&s, "/dev/button7", O_RDONLY), 1);
    EXPECT_EQ(s.connected, 1);
    EXPECT_EQ(s.open_flags, O_RDONLY);
    EXPECT_EQ(sock_open_file(&s, "/dev/button7", O_RDONLY), 0); // already open
    char buf[8] = {};
    EXPECT_EQ(sock_read(&s, buf, sizeof buf, 0, nullptr), 5);
    EXPECT_STREQ(buf, "press");
    sock_close(&s, 0, 0);
    EXPECT_EQ(s.fd, -1);

    Socket missing;
    EXPECT_EQ(sock_open_file(&missing, "/dev/button9", O_RDONLY), 0);
}

TEST_F(NetTest, UnixDatagramRoundTrip) {
    int server = bound_unix_server("/var/ctrl-test");
    ASSERT_GE(server, 0);
    Socket s;
    ASSERT_EQ(unix_sock_bind(&s, nullptr), 1);
    auto* local = reinterpret_cast<sockaddr_un*>(&s.local);
    // With a null path the bind picks the name itself, so only its start can be checked; rfind
    // from position 0 is a prefix test.
    EXPECT_EQ(std::string(local->sun_path).rfind(test_device_root() + "/var/unixsock_", 0), 0u);
    ASSERT_EQ(unix_sock_connect(&s, "/var/ctrl-test"), 1);
    EXPECT_EQ(sock_send_datagram(&s, "PING", 4, 1), 4);
    char buf[8];
    sockaddr_un from{};
    socklen_t len = sizeof from;
    ASSERT_EQ(recvfrom(server, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len), 4);
    EXPECT_STREQ(from.sun_path, local->sun_path);
    unlink(local->sun_path);
    close(server);
}

TEST_F(NetTest, UnixPathsTooLongFail) {
    Socket s;
    // That is 125 characters before the root is added, while sun_path holds 108 on Linux.
    std::string long_path = "/var/" + std::string(120, 'p');
    EXPECT_EQ(unix_sock_bind(&s, long_path.c_str()), 0);
    EXPECT_EQ(unix_sock_connect(&s, long_path.c_str()), 0);
}

TEST_F(NetTest, BindRetriesAfterStaleSocketFile) {
    int stale = bound_unix_server("/var/stale-test");
    ASSERT_GE(stale, 0);
    close(stale); // the file stays behind
    Socket s;
    EXPECT_EQ(unix_sock_bind(&s, "/var/stale-test"), 1);
    unlink((test_device_root() + "/var/stale-test").c_str());
}

struct WifiJob {
    Socket* result = nullptr;
    // Needed besides result, because a null result is also an outcome of the open.
    bool done = false;
};

void open_wifi(intptr_t job_word, intptr_t) {
    auto* job = reinterpret_cast<WifiJob*>(job_word);
    job->result = wifi_ctrl_open("wlt0");
    job->done = true;
    task_exit();
}

TEST_F(NetTest, WifiControlSocketAppearsLate) {
    unlink((test_device_root() + "/var/wifi/wlt0").c_str());
    WifiJob job;
    int id = task_create(open_wifi, 4096, reinterpret_cast<intptr_t>(&job), 0, "wifi");
    ASSERT_GE(id, 0);
    // A task waiting for EV_TIMEOUT has failed its first attempt and has a retry pending; a server
    // bound any earlier could be found at once.
    ASSERT_TRUE(pump_until([&] { return task_waits_for(id, EV_TIMEOUT) == 1; }));
    int server = bound_unix_server("/var/wifi/wlt0");
    ASSERT_GE(server, 0);
    ASSERT_TRUE(pump_until([&] { return job.done; }, 3000));
    ASSERT_NE(job.result, nullptr);
    EXPECT_EQ(job.result->task, id);
    EXPECT_TRUE(job.result->linked);
    // The path is read out of the Socket, so this has to come before sock_delete.
    unlink(reinterpret_cast<sockaddr_un*>(&job.result->local)->sun_path);
    sock_delete(job.result);
    close(server);
}

Ticks g_fake_now = 0;
Ticks fake_clock() {
    return g_fake_now;
}

TEST_F(NetTest, WifiControlSocketGivesUpAfterFifteenAttempts) {
    unlink((test_device_root() + "/var/wifi/wlt0").c_str());
    g_fake_now = 1000;
    clock_set_source(fake_clock);
    WifiJob job;
    // A non-null marker that is never dereferenced: the null expected below must then have been
    // stored by the task.
    job.result = reinterpret_cast<Socket*>(1);
    ASSERT_GE(task_create(open_wifi, 4096, reinterpret_cast<intptr_t>(&job), 0, "wifi"), 0);
    Ticks start = g_fake_now;
    bool done = pump_until([&] {
        // Time moves 10 ticks with each check of the condition, so the retry waits pass without
        // real delay.
        g_fake_now += 10;
        return job.done;
    });
    // Comes ahead of the ASSERT, which on failure would leave the test with fake_clock still
    // installed.
    clock_set_source(nullptr);
    ASSERT_TRUE(done);
    EXPECT_EQ(job.result, nullptr);
    EXPECT_GE(g_fake_now - start, 14 * 50); // fourteen waits between fifteen attempts
}

int g_link_messages = 0;
int count_link(const sockaddr*, const nlmsghdr* m) {
    if (m->nlmsg_type == RTM_NEWLINK) g_link_messages++;
    return 0;
}

struct NetlinkJob {
    // Stays 99 if the open or the bind fails, which then fails the test's check for 0.
    int result = 99;
    bool done = false;
    NetlinkSocket* socket = nullptr;
};

void receive_link_event(intptr_t job_word, intptr_t) {
    auto* job = reinterpret_cast<NetlinkJob*>(job_word);
    auto* s = new NetlinkSocket;
    netlink_sock_init(s, count_link);
    // The test destroys and deletes the socket through this pointer once the task is done.
    job->socket = s;
    if (sock_open(s, AF_NETLINK, SOCK_RAW, NETLINK_ROUTE) && netlink_bind(s, RTMGRP_LINK))
        job->result = netlink_receive(s);
    job->done = true;
    task_exit();
}

void set_lo(bool up) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    ioctl(fd, SIOCGIFFLAGS, &ifr);
    ifr.ifr_flags = static_cast<short>(up ? (ifr.ifr_flags | IFF_UP) : (ifr.ifr_flags & ~IFF_UP));
    ioctl(fd, SIOCSIFFLAGS, &ifr);
    close(fd);
}

TEST_F(NetnsTest, NetlinkLinkEventReachesTheCallback) {
    g_link_messages = 0;
    NetlinkJob job;
    int id = task_create(receive_link_event, 4096, reinterpret_cast<intptr_t>(&job), 0, "plug");
    ASSERT_GE(id, 0);
    // The task must be subscribed and waiting before the link changes, as netlink does not replay
    // earlier events to a late listener.
    ASSERT_TRUE(pump_until([&] { return job.done || task_waits_for(id, TCP_OK); }));
    // Down and then up gives at least one real change whichever state lo starts in: if it is
    // already down, only the second call changes it.
    set_lo(false);
    set_lo(true);
    ASSERT_TRUE(pump_until([&] { return job.done; }));
    EXPECT_EQ(job.result, 0);
    EXPECT_GE(g_link_messages, 1);
    netlink_sock_destroy(job.socket);
    delete job.socket;
}

TEST_F(NetnsTest, MulticastSocketJoinsItsGroup) {
    net_set_up(htonl(INADDR_LOOPBACK));
    Socket* s = multicast_socket_create(inet_addr("224.0.1.22"), 9427);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->linked);
    EXPECT_EQ(s->port, 9427u);
    EXPECT_EQ(sockaddr_port(reinterpret_cast<sockaddr*>(&s->local)), htons(9427));
    sock_delete(s);
}

} // namespace
