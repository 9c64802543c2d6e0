// Services over loopback in a namespace of their own: limits, backlog, datagram services
// and the one-time build.
#include "kernel_clock.h"
#include "net_fixture.h"

#include "emulator.h"
#include "io/service_waiting.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {
// Echoes datagrams until one starts with 'q'.
void echo_datagrams(intptr_t sock, intptr_t) {
    // Counts its own start, which is how the tests learn that the task runs.
    g_tasks_started++;
    auto* s = reinterpret_cast<Socket*>(sock);
    for (;;) {
        Buffer b;
        int n = sock_recv_datagram(s, &b, 0, nullptr);
        // Decided before the release below, since it reads the buffer. An empty datagram (n == 0)
        // is neither echoed nor taken as the end; only a leading 'q' or an error (n < 0) ends the
        // loop.
        bool quit = n > 0 && b.data[0] == 'q';
        if (n > 0 && !quit) sock_send_datagram(s, b.data, static_cast<size_t>(n), 0);
        // Released ahead of the exit check, so the round that ends the loop gives its buffer back
        // too.
        buffer_release(&b);
        if (quit || n < 0) break;
    }
    task_exit();
}

// A record for a TCP service whose tasks hold their connection until the client closes it. It sets
// no peer limit, so one address may fill the whole service, as the tests with a limit of 8 need.
ServiceRecord stream_service(uint16_t port, int limit) {
    ServiceRecord r;
    r.port = port;
    r.family = AF_INET;
    r.type = SOCK_STREAM;
    r.limit = limit;
    r.entry = hold_until_closed;
    r.stack = 4096;
    r.name = "holder";
    r.backlog = 8;
    return r;
}

class Services : public NetnsTest {};

TEST_F(Services, NinthConnectionWaitsUntilOneEnds) {
    ServiceRecord* rec = service_register(stream_service(9100, 8));
    net_set_up(htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(pump_until([&] { return rec->socket != nullptr; }));

    std::vector<int> clients;
    for (int i = 0; i < 9; i++) {
        // The ninth connect succeeds as well: the kernel completes the handshake into the listen
        // queue before the service accepts anything.
        int fd = tcp_client(9100);
        ASSERT_GE(fd, 0);
        clients.push_back(fd);
    }
    ASSERT_TRUE(pump_until([] { return g_tasks_started == 8; }));
    // Reaching eight does not show that it stops there; these further passes give a ninth task the
    // time to appear if the limit did not hold.
    pump_for(300);
    EXPECT_EQ(g_tasks_started, 8);
    EXPECT_EQ(rec->running, 8);
    // While the service is full its listener is out of the read set, so an idle pass sleeps
    // instead of finding the waiting connection readable again and again.
    EXPECT_FALSE(FD_ISSET(rec->socket->fd, &net_dispatcher()->readfds));

    // The peer's close ends one holding task, and the queued ninth connection takes its place.
    // g_tasks_started only counts up (now 9), while running falls to 7 and returns to 8.
    close(clients[0]);
    ASSERT_TRUE(pump_until([] { return g_tasks_started == 9; }));
    EXPECT_EQ(rec->running, 8);

    // Starts at 1 because clients[0] is closed already, and its descriptor number may have been
    // given out again since.
    for (size_t i = 1; i < clients.size(); i++)
        close(clients[i]);
    EXPECT_TRUE(pump_until([&] { return rec->running == 0; }));
}

TEST_F(Services, SingleConnectionServiceServesOneAtATime) {
    ServiceRecord* rec = service_register(stream_service(9101, 1));
    net_set_up(htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(pump_until([&] { return rec->socket != nullptr; }));
    int a = tcp_client(9101);
    // Connected but not accepted: with a limit of 1 it stays in the listen queue until the task of
    // `a` ends.
    int b = tcp_client(9101);
    ASSERT_TRUE(pump_until([] { return g_tasks_started == 1; }));
    pump_for(100);
    EXPECT_EQ(g_tasks_started, 1);
    close(a);
    ASSERT_TRUE(pump_until([] { return g_tasks_started == 2; }));
    close(b);
    EXPECT_TRUE(pump_until([&] { return rec->running == 0; }));
}

TEST_F(Services, NothingListensUntilAddressSetAndNoRebuildAfter) {
    ServiceRecord* rec = service_register(stream_service(9102, 8));
    // INADDR_ANY stands for having no address yet, so the passes leave the service without a
    // socket and a connect fails.
    net_set_up(htonl(INADDR_ANY));
    pump_for(50);
    EXPECT_EQ(rec->socket, nullptr);
    EXPECT_EQ(tcp_client(9102), -1);

    net_set_up(htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(pump_until([&] { return rec->socket != nullptr; }));
    Socket* first = rec->socket;
    // Moves on to 127.0.0.2. The same Socket pointer afterwards shows that a change of address
    // keeps the listener instead of building it again.
    net_set_address(htonl(0x7f000002));
    pump_for(50);
    EXPECT_EQ(rec->socket, first);

    // A service registered after the build is opened at once.
    ServiceRecord* late = service_register(stream_service(9103, 8));
    // Checked with no pass in between, so the opening has to happen within the registration
    // itself.
    EXPECT_NE(late->socket, nullptr);
    int fd = tcp_client(9103);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(pump_until([] { return g_tasks_started == 1; }));
    close(fd);
    EXPECT_TRUE(pump_until([&] { return late->running == 0; }));
}

// Indexed by the argument of the filter call: [0] counts the flushes, [1] the installs.
int g_filter_calls[2] = {0, 0};
std::string g_accepts;
void note_filter(int install) {
    g_filter_calls[install ? 1 : 0]++;
}

TEST_F(Services, BuildInstallsTheFilterAndAcceptsAreToldToListenersInOrder) {
    // These are globals and outlive a test, so they are cleared before the filter and the
    // listeners can add to them.
    g_filter_calls[0] = g_filter_calls[1] = 0;
    g_accepts.clear();
    IpFilter filter{{}, note_filter};
    net_ip_filter_add(&filter);
    Listener first, second;
    first.notify = [](intptr_t) { g_accepts += "1"; };
    second.notify = [](intptr_t) { g_accepts += "2"; };
    ASSERT_TRUE(event_listen(g_net_accepted, &first));
    ASSERT_TRUE(event_listen(g_net_accepted, &second));
    ServiceRecord* rec = service_register(stream_service(9105, 8));
    pump_for(20);
    EXPECT_EQ(g_filter_calls[1], 0); // the network is not up yet
    net_set_up(htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(pump_until([&] { return rec->socket != nullptr; }));
    pump_for(20);
    EXPECT_EQ(g_filter_calls[1], 1);
    int a = tcp_client(9105);
    int b = tcp_client(9105);
    ASSERT_TRUE(pump_until([] { return g_tasks_started == 2; }));
    // Two connections, each told to the first listener and then to the second: "12" twice. "1122"
    // would mean that the accepts were grouped by listener.
    EXPECT_EQ(g_accepts, "1212");
    close(a);
    close(b);
    // The tasks end first, so that closing everything meets only the listener.
    ASSERT_TRUE(pump_until([&] { return rec->running == 0; }));
    sock_close_all(net_dispatcher());
    EXPECT_EQ(g_filter_calls[0], 1); // flushed at the close of everything
    EXPECT_EQ(rec->socket, nullptr);
    // The listeners and the filter are locals of this test, so they are taken off their lists
    // before it returns.
    event_unlisten(&first);
    event_unlisten(&second);
    net_ip_filter_remove(&filter);
}

TEST_F(Services, WithoutFilterOrListenersConnectionsAreStillServed) {
    // Checks the premise of the test: no listener is left on the accept event, for instance from
    // an earlier test.
    ASSERT_TRUE(event_quiet(g_net_accepted));
    ServiceRecord* rec = service_register(stream_service(9106, 8));
    net_set_up(htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(pump_until([&] { return rec->socket != nullptr; }));
    int a = tcp_client(9106);
    ASSERT_TRUE(pump_until([] { return g_tasks_started == 1; }));
    close(a);
    ASSERT_TRUE(pump_until([&] { return rec->running == 0; }));
    sock_close_all(net_dispatcher());
    EXPECT_EQ(rec->socket, nullptr);
}

TEST_F(Services, DatagramServiceGetsItsTaskAtOnce) {
    ServiceRecord r;
    r.port = 9161;
    r.family = AF_INET;
    r.type = SOCK_DGRAM;
    r.entry = echo_datagrams;
    r.stack = 4096;
    r.name = "echo";
    ServiceRecord* rec = service_register(r);
    net_set_up(htonl(INADDR_LOOPBACK));
    // Nothing has been sent yet: the task starts with the socket, not with the first datagram.
    ASSERT_TRUE(pump_until([] { return g_tasks_started == 1; }));
    ASSERT_NE(rec->socket, nullptr);
    // The task of a datagram service is not part of the running count, which stays 0 while it
    // runs.
    EXPECT_EQ(rec->running, 0);

    int c = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9161);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(c, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);
    char reply[16] = {};
    ssize_t got = -1;
    EXPECT_TRUE(pump_until([&] {
        // Must not block: the echo task gets its turn from the same passes that call this
        // condition.
        got = recv(c, reply, sizeof reply, MSG_DONTWAIT);
        return got > 0;
    }));
    // Without the guard a failed receive (-1) would become a huge length.
    EXPECT_EQ(std::string(reply, got > 0 ? got : 0), "ping");
    sendto(c, "q", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // The 'q' gets no echo, so the end shows only in the task's name no longer being found.
    EXPECT_TRUE(pump_until([] { return task_find("echo") < 0; }));
    close(c);
}

TEST_F(Services, Ipv6ServicesAcceptIpv4Clients) {
    net_set_ipv6(true);
    ServiceRecord* rec = service_register(stream_service(9104, 8));
    net_set_up(htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(pump_until([&] { return rec->socket != nullptr; }));
    // The record asked for AF_INET; the IPv6 setting made before the build overrides it, and the
    // dual-stack socket still takes the IPv4 client below.
    EXPECT_EQ(rec->socket->family, AF_INET6);
    int fd = tcp_client(9104);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(pump_until([] { return g_tasks_started == 1; }));
    close(fd);
    EXPECT_TRUE(pump_until([&] { return rec->running == 0; }));
}

// Whether the service ended the connection (its end or a reset has come).
bool closed_by_service(int fd) {
    char c;
    // Peeks, so asking again gives the same answer. Unread data (n > 0) counts as still open, even
    // if the end is already queued behind it.
    ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// The same on a kernel clock the test moves by hand.
class ServicesOnAHandClock : public Services, public FakeKernelClock {
  protected:
    void SetUp() override {
        Services::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be asked for here
        // before going on.
        if (IsSkipped()) return;
        install_fake_clock(100000);
    }
    void TearDown() override {
        clock_set_source(nullptr);
        Services::TearDown();
    }
};

TEST_F(ServicesOnAHandClock, OneAddressHoldsHalfTheTasksAndItsOtherConnectionsEndAfterTheirWait) {
    StreamService holder{"holder", 9107, hold_until_closed, 0, 8, 4096, 8};
    ServiceRecord* rec = stream_service_register(holder);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(stream_service_register(holder), nullptr); // the port is taken
    // Half of the service's eight tasks.
    EXPECT_EQ(rec->peer_limit, 4);
    net_set_up(htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(pump_until([&] { return rec->socket != nullptr; }));

    std::vector<int> first;
    for (int i = 0; i < 8; i++) {
        int fd = tcp_client_from(9107, "127.0.0.1");
        ASSERT_GE(fd, 0);
        first.push_back(fd);
    }
    auto closed = [&] {
        // Counts afresh on each call; this works because the check consumes nothing.
        int n = 0;
        for (int fd : first)
            n += closed_by_service(fd) ? 1 : 0;
        return n;
    };
    // The four beyond the address's share wait for a task until the wait limit is up.
    ASSERT_TRUE(
        pump_until([&] { return g_tasks_started == 4 && service_waiting_count(rec) == 4; }));
    // Moved only once all four are known to wait: a wait that began after the step would not be
    // over with it. The task count staying at 4 below shows that they were closed without being
    // served.
    advance(SERVICE_WAIT_LIMIT);
    ASSERT_TRUE(pump_until([&] { return g_tasks_started == 4 && closed() == 4; }));
    // Another address still finds tasks.
    int other = tcp_client_from(9107, "127.0.0.2");
    ASSERT_GE(other, 0);
    ASSERT_TRUE(pump_until([] { return g_tasks_started == 5; }));
    pump_for(100);
    EXPECT_EQ(closed(), 4);
    EXPECT_FALSE(closed_by_service(other));
    // Four of the first address and one of the second.
    EXPECT_EQ(rec->running, 5);

    for (int fd : first)
        close(fd);
    close(other);
    EXPECT_TRUE(pump_until([&] { return rec->running == 0; }));
}

// The keepalive options of an accepted connection, as its task sees them (taken over from the
// listener), and whether it is non-blocking (from the accept itself).
struct KeepaliveSeen {
    // -1 marks a value never filled in or an option that could not be read, so it cannot pass for
    // an option that is off (0).
    int on = -1;
    int idle = -1;
    int interval = -1;
    int probes = -1;
    bool nonblocking = false;
};
KeepaliveSeen g_keepalive;

int sock_option(int fd, int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    return getsockopt(fd, level, name, &value, &len) == 0 ? value : -1;
}

void note_keepalive(intptr_t sock, intptr_t arg) {
    int fd = reinterpret_cast<Socket*>(sock)->fd;
    // The values follow the order of the fields: on, idle, interval, probes, nonblocking.
    g_keepalive = {
        sock_option(fd, SOL_SOCKET, SO_KEEPALIVE), sock_option(fd, IPPROTO_TCP, TCP_KEEPIDLE),
        sock_option(fd, IPPROTO_TCP, TCP_KEEPINTVL), sock_option(fd, IPPROTO_TCP, TCP_KEEPCNT),
        (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0};
    // Called last because it counts the task as started: once the test sees that count,
    // g_keepalive is filled in.
    hold_until_closed(sock, arg);
}

TEST_F(Services, AcceptedConnectionsFindAVanishedPeerWithinMinutes) {
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6 service" : "IPv4 service");
        // Drops the previous round's service, so that the same port can be built again for the
        // other family.
        net_reset();
        net_set_ipv6(ipv6);
        // Left at 1 from the IPv4 round, the count would satisfy the wait below before the new
        // task had run.
        g_tasks_started = 0;
        g_keepalive = {};
        ServiceRecord r = stream_service(9106, 1);
        r.entry = note_keepalive;
        ServiceRecord* rec = service_register(r);
        net_set_up(htonl(INADDR_LOOPBACK));
        ASSERT_TRUE(pump_until([&] { return rec->socket != nullptr; }));
        int fd = tcp_client(9106);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(pump_until([] { return g_tasks_started == 1; }));
        EXPECT_EQ(g_keepalive.on, 1);
        // Seconds: a peer that vanishes is probed after 60 idle ones, then 6 times 10 s apart, so
        // it is given up after about 60 + 6 * 10 = 120 s.
        EXPECT_EQ(g_keepalive.idle, 60);
        EXPECT_EQ(g_keepalive.interval, 10);
        EXPECT_EQ(g_keepalive.probes, 6);
        EXPECT_TRUE(g_keepalive.nonblocking);
        close(fd);
        EXPECT_TRUE(pump_until([&] { return rec->running == 0; }));
    }
}

TEST_F(Services, ListenBacklogHoldsABurstOfClients) {
    // Registered with the small backlog the services ask for.
    ServiceRecord* rec = service_register(stream_service(9107, 1));
    ASSERT_EQ(rec->backlog, 8);
    net_set_up(htonl(INADDR_LOOPBACK));
    ASSERT_TRUE(pump_until([&] { return rec->socket != nullptr; }));
    if (under_emulator()) GTEST_SKIP() << "qemu-user does not pass TCP_INFO through";
    // For a listening socket the kernel reports its accept-queue limit as tcpi_sacked.
    tcp_info info{};
    socklen_t len = sizeof info;
    ASSERT_EQ(getsockopt(rec->socket->fd, IPPROTO_TCP, TCP_INFO, &info, &len), 0);
    // At least 128 although the record asks for 8: the listener does not hand the record's small
    // number to the kernel as it is.
    EXPECT_GE(info.tcpi_sacked, 128u);
}

} // namespace
