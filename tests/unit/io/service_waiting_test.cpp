// Connections beyond their address's share of a service over loopback: they wait without a task
// for one their address may have, then get the service's busy answer (built from the input it
// needs) and an orderly close, never a reset; a burst of one address waits whole up to half of
// the room, and a full room answers at once; a TLS connection takes a task for its busy answer
// only once the first record of its handshake is whole; while stalls hold every task of a
// service, the listener still takes newcomers and the idlest head ends for one, with the busy
// answer unless a TLS hello may yet come, and never a head whose input came before its task's
// turn.
#include "kernel_clock.h"
#include "net_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "io/net.h"
#include "io/service_waiting.h"
#include "io/stream_service.h"

namespace {

int put(const char* text, char* out, size_t room) {
    int n = snprintf(out, room, "%s", text);
    return n > 0 && static_cast<size_t>(n) < room ? n : 0;
}

// Answers at once, whatever came.
int busy_at_once(const uint8_t*, size_t, bool, char* out, size_t room) {
    return put("busy\n", out, room);
}

// The answer to a client whose own address holds its share.
int busy_your_address(const uint8_t*, size_t, bool, char* out, size_t room) {
    return put("busy from your address\n", out, room);
}

// Answers with the client's first line once it is whole; "none" when it never is.
int busy_with_line(const uint8_t* input, size_t n, bool final, char* out, size_t room) {
    const void* end = n > 0 ? memchr(input, '\n', n) : nullptr;
    if (!end) return final ? put("none\n", out, room) : BUSY_NEED_MORE;
    std::string line(reinterpret_cast<const char*>(input),
                     static_cast<const char*>(end) - reinterpret_cast<const char*>(input));
    return put(("got " + line + "\n").c_str(), out, room);
}

// What the service sent, once it has ended the connection (empty while it has not); `reset`
// tells whether the end was a reset.
struct Ending {
    bool ended = false;
    bool reset = false;
    std::string answer;
};

Ending ending(int fd) {
    Ending e;
    char buffer[256];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_PEEK);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return e;
        if (n > 0) {
            // Peeked whole: the end shows only behind what is there.
            ssize_t k = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            e.answer.append(buffer, static_cast<size_t>(k));
            continue;
        }
        e.ended = true;
        e.reset = n < 0 && errno == ECONNRESET;
        return e;
    }
}

constexpr const char* IPV4_STALLERS[4] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};

// A blocking IPv6 TCP client from `source` to [::1]:port, or -1.
int tcp6_client_from(uint16_t port, const char* source) {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    inet_pton(AF_INET6, source, &from.sin6_addr);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    to.sin6_addr = in6addr_loopback;
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether a socket can be bound to `address` within 5 s: a new address is tentative until the
// kernel's address work has run, which a loaded machine may leave for a while.
bool usable_ipv6(const in6_addr& address) {
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_addr = address;
    for (int tries = 0; tries < 500; ++tries) {
        int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        bool bound = bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        int error = errno;
        close(fd);
        if (bound) return true;
        if (error != EADDRNOTAVAIL) return false;
        usleep(10000);
    }
    return false;
}

// Gives lo an IPv6 address (/64) in the test's namespace, ready to bind to; false when that
// cannot be done.
bool add_loopback_ipv6(const char* text) {
    struct {
        in6_addr address;
        uint32_t prefix_length;
        int ifindex;
    } request{};
    if (inet_pton(AF_INET6, text, &request.address) != 1) return false;
    request.prefix_length = 64;
    request.ifindex = static_cast<int>(if_nametoindex("lo"));
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool added = fd >= 0 && (ioctl(fd, SIOCSIFADDR, &request) == 0 || errno == EEXIST);
    if (fd >= 0) close(fd);
    return added && usable_ipv6(request.address);
}

class ServiceWaiting : public NetnsTest, public FakeKernelClock {
  protected:
    ServiceRecord* rec = nullptr;
    std::vector<int> clients;
    std::vector<Ending> endings; // what each client got so far

    void SetUp() override {
        NetnsTest::SetUp();
        if (IsSkipped()) return;
        install_fake_clock(100000);
    }
    void TearDown() override {
        for (int fd : clients)
            close(fd);
        if (rec) pump_until([&] { return rec->running == 0; });
        clock_set_source(nullptr);
        NetnsTest::TearDown();
    }
    void start(uint16_t port, BusyAnswer busy, ServiceTls tls = SERVICE_TLS_NONE,
               ServiceEntry entry = hold_until_closed, BusyAnswer busy_own_share = nullptr) {
        rec = stream_service_register(
            {"holder", port, entry, 0, 8, 4096, 8, busy, tls, busy_own_share});
        ASSERT_NE(rec, nullptr);
        net_set_up(htonl(INADDR_LOOPBACK));
        ASSERT_TRUE(pump_until([&] { return rec->socket != nullptr; }));
    }
    // `count` more clients from `source` (IPv4, or IPv6 to ::1); their indexes in `clients`
    // follow on.
    void connect(int count, const char* source = "127.0.0.1") {
        for (int i = 0; i < count; ++i) {
            int fd = strchr(source, ':') ? tcp6_client_from(rec->port, source)
                                         : tcp_client_from(rec->port, source);
            ASSERT_GE(fd, 0);
            clients.push_back(fd);
            endings.emplace_back();
        }
    }
    // Collects what came; the number of clients whose connection the service has ended (not
    // counting those the test closed).
    int ended() {
        int n = 0;
        for (size_t i = 0; i < clients.size(); ++i) {
            if (clients[i] < 0) continue;
            if (!endings[i].ended) {
                Ending e = ending(clients[i]);
                endings[i].answer += e.answer;
                endings[i].ended = e.ended;
                endings[i].reset = e.reset;
            }
            n += endings[i].ended ? 1 : 0;
        }
        return n;
    }
    // Stalls of four clients, one after another, take their shares of the tasks: four, two,
    // one and one, every task of the service.
    void fill_with_stalls(const char* const (&sources)[4] = IPV4_STALLERS) {
        const int shares[] = {4, 2, 1, 1};
        int started = 0;
        for (int k = 0; k < 4; ++k) {
            connect(shares[k], sources[k]);
            started += shares[k];
            ASSERT_TRUE(pump_until([&] { return g_tasks_started == started; }));
        }
        ASSERT_EQ(rec->running, 8);
    }
    // Sends `n` bytes on the non-blocking `fd` while the passes run; false at a send error (a
    // reset under the upload).
    bool upload(int fd, size_t n) {
        std::string data(n, 'x');
        size_t off = 0;
        bool failed = false;
        pump_until([&] {
            while (off < n) {
                ssize_t k = send(fd, data.data() + off, n - off, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
                if (k <= 0) return failed = true;
                off += static_cast<size_t>(k);
            }
            return true;
        });
        return !failed && off == n;
    }
    // Moves the clock on by `ticks` and lets the passes run.
    void advance(Ticks ticks) {
        now += ticks;
        pump_for(50);
    }
};

TEST_F(ServiceWaiting, AWaitingConnectionTakesTheTaskItsAddressFreesOthersGetTheBusyAnswer) {
    start(9120, busy_at_once);
    connect(6);
    ASSERT_TRUE(
        pump_until([&] { return g_tasks_started == 4 && service_waiting_count(rec) == 2; }));
    pump_for(50);
    EXPECT_EQ(ended(), 0); // they wait, neither refused nor reset
    // A task of the address ends: the oldest waiting connection takes it.
    close(clients[0]);
    clients[0] = -1;
    ASSERT_TRUE(pump_until([&] { return g_tasks_started == 5; }));
    EXPECT_EQ(service_waiting_count(rec), 1);
    EXPECT_EQ(rec->running, 4);
    // The other one's wait ends with the busy answer and an orderly close.
    advance(SERVICE_WAIT_LIMIT - 1);
    EXPECT_EQ(ended(), 0);
    advance(1);
    ASSERT_TRUE(pump_until([&] { return ended() == 1; }));
    EXPECT_TRUE(endings[5].ended);
    EXPECT_FALSE(endings[5].reset);
    EXPECT_EQ(endings[5].answer, "busy\n");
    EXPECT_FALSE(endings[4].ended);
    EXPECT_EQ(service_waiting_count(rec), 0);
}

TEST_F(ServiceWaiting, ABurstOfOneAddressWaitsWholeUpToHalfOfTheRoom) {
    start(9121, busy_at_once);
    // Four tasks, then a burst far past the address's share waits: none is answered at once.
    constexpr int HALF = SERVICE_WAITING_MAX / 2;
    connect(4 + 16);
    ASSERT_TRUE(
        pump_until([&] { return g_tasks_started == 4 && service_waiting_count(rec) == 16; }));
    pump_for(50);
    EXPECT_EQ(ended(), 0);
    // Past half of the room, the address's next connections are answered busy at once.
    connect(HALF - 16 + 2);
    ASSERT_TRUE(pump_until([&] { return ended() == 2; }));
    EXPECT_EQ(service_waiting_count(rec), HALF);
    for (size_t i = clients.size() - 2; i < clients.size(); ++i) {
        EXPECT_FALSE(endings[i].reset);
        EXPECT_EQ(endings[i].answer, "busy\n");
    }
    // Another address still finds tasks and half of the places left, then the busy answer.
    connect(2 + HALF / 2 + 1, "127.0.0.2");
    ASSERT_TRUE(pump_until([&] { return g_tasks_started == 6 && ended() == 3; }));
    EXPECT_EQ(service_waiting_count(rec), HALF + HALF / 2);
    EXPECT_EQ(endings.back().answer, "busy\n");
}

TEST_F(ServiceWaiting, StallsOfThreeAddressesLeaveATaskForAFourth) {
    start(9125, busy_at_once);
    connect(8);
    connect(8, "127.0.0.2");
    connect(8, "127.0.0.3");
    ASSERT_TRUE(pump_until([&] { return g_tasks_started == 7; }));
    pump_for(50);
    EXPECT_EQ(g_tasks_started, 7); // four, two and one: the last task is left for another address
    connect(1, "127.0.0.4");
    EXPECT_TRUE(pump_until([&] { return g_tasks_started == 8; }));
    EXPECT_EQ(service_waiting_count(rec), 24 - 7); // the others wait, none refused at once
    EXPECT_EQ(ended(), 0);
}

TEST_F(ServiceWaiting, TheBusyAnswerWaitsForTheInputItNeedsForALimitedTime) {
    start(9122, busy_with_line);
    connect(6);
    ASSERT_TRUE(
        pump_until([&] { return g_tasks_started == 4 && service_waiting_count(rec) == 2; }));
    ASSERT_EQ(send(clients[4], "abc", 3, 0), 3);
    advance(SERVICE_WAIT_LIMIT);
    EXPECT_EQ(service_answering_count(), 2);
    EXPECT_EQ(ended(), 0);
    ASSERT_EQ(send(clients[4], "def\nmore", 8, 0), 8);
    ASSERT_TRUE(pump_until([&] { return ended() == 1; }));
    EXPECT_EQ(endings[4].answer, "got abcdef\n");
    EXPECT_FALSE(endings[4].reset);
    // The other one never sends a line: answered from nothing once the input's time is up.
    advance(SERVICE_BUSY_INPUT_LIMIT);
    ASSERT_TRUE(pump_until([&] { return ended() == 2; }));
    EXPECT_EQ(endings[5].answer, "none\n");
    EXPECT_EQ(service_answering_count(), 0);
}

TEST_F(ServiceWaiting, WithoutABusyAnswerTheCloseIsOrderlyEvenWithUnreadInput) {
    start(9123, nullptr);
    connect(5);
    ASSERT_TRUE(
        pump_until([&] { return g_tasks_started == 4 && service_waiting_count(rec) == 1; }));
    std::string request(3000, 'x');
    ASSERT_EQ(send(clients[4], request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));
    advance(SERVICE_WAIT_LIMIT);
    ASSERT_TRUE(pump_until([&] { return ended() == 1; }));
    EXPECT_FALSE(endings[4].reset);
    EXPECT_EQ(endings[4].answer, "");
    // It keeps draining what still comes instead of resetting the client.
    EXPECT_EQ(send(clients[4], "late", 4, MSG_NOSIGNAL), 4);
    pump_for(50);
    char c;
    EXPECT_EQ(recv(clients[4], &c, 1, MSG_DONTWAIT), 0);
}

TEST_F(ServiceWaiting, ATlsConnectionTakesATaskForItsBusyAnswerOnlyWithItsWholeFirstRecord) {
    start(9125, busy_at_once, SERVICE_TLS_ALWAYS);
    connect(7);
    ASSERT_TRUE(
        pump_until([&] { return g_tasks_started == 4 && service_waiting_count(rec) == 3; }));
    advance(SERVICE_WAIT_LIMIT);
    EXPECT_EQ(service_tls_answering_count(), 0);
    EXPECT_EQ(ended(), 0);
    // A handshake's first byte alone takes no task ...
    const char first = 0x16;
    ASSERT_EQ(send(clients[6], &first, 1, 0), 1);
    advance(SERVICE_TLS_RETRY);
    EXPECT_EQ(service_tls_answering_count(), 0);
    EXPECT_EQ(ended(), 0);
    // ... a whole first record gives it one (whose handshake fails here: no TLS layer) at once.
    const char record[] = {0x16, 0x03, 0x01, 0x00, 0x02, 0x01, 0x00};
    ASSERT_EQ(send(clients[4], record, sizeof record, 0), static_cast<ssize_t>(sizeof record));
    ASSERT_TRUE(pump_until([&] { return ended() == 1 && endings[4].ended; }));
    // The silent one and the one that stopped within its record are closed in order when
    // their time for it is up, never given a task.
    advance(SERVICE_TLS_HELLO_LIMIT - SERVICE_WAIT_LIMIT - SERVICE_TLS_RETRY - 1);
    EXPECT_EQ(ended(), 1);
    advance(SERVICE_TLS_RETRY + 1);
    ASSERT_TRUE(pump_until([&] { return ended() == 3; }));
    for (int i : {5, 6}) {
        EXPECT_FALSE(endings[i].reset);
        EXPECT_EQ(endings[i].answer, "");
    }
    EXPECT_EQ(service_tls_answering_count(), 0);
}

// Holds a task slot until EV_RECORD comes.
void hold_slot(intptr_t, intptr_t) {
    task_wait(EV_RECORD, 0);
    task_exit();
}

TEST_F(ServiceWaiting, AConnectionThatFindsNoTaskSlotWaitsForOneInsteadOfAReset) {
    start(9124, busy_at_once);
    std::vector<int> holders;
    for (int id; (id = task_create(hold_slot, 1024, 0, 0, "slot")) >= 0;)
        holders.push_back(id);
    ASSERT_FALSE(holders.empty());
    connect(1);
    ASSERT_TRUE(pump_until([&] { return service_waiting_count(rec) == 1; }));
    pump_for(50);
    EXPECT_EQ(ended(), 0);
    EXPECT_EQ(g_tasks_started, 0);
    task_signal(holders.back(), EV_RECORD);
    EXPECT_TRUE(pump_until([] { return g_tasks_started == 1; }));
    EXPECT_EQ(service_waiting_count(rec), 0);
    EXPECT_EQ(ended(), 0);
    holders.pop_back();
    for (int id : holders)
        task_signal(id, EV_RECORD);
}

TEST_F(ServiceWaiting, TheBusyAnswerBlamesTheAddressOnlyWhenItsOwnShareIsUsedUp) {
    start(9130, busy_at_once, SERVICE_TLS_NONE, hold_until_closed, busy_your_address);
    fill_with_stalls();
    // Per client: its address, and what it is told once its wait is over.
    const struct {
        const char* source;
        const char* told;
    } cases[] = {
        {"127.0.0.5", "busy\n"},                   // holds nothing: the service is full
        {"127.0.0.3", "busy\n"},                   // holds one task, less than its share
        {"127.0.0.1", "busy from your address\n"}, // holds its share of four
    };
    for (const auto& c : cases)
        connect(1, c.source);
    size_t first = clients.size() - std::size(cases);
    ASSERT_TRUE(pump_until([&] { return service_waiting_count(rec) == 3; }));
    advance(SERVICE_WAIT_LIMIT);
    ASSERT_TRUE(pump_until([&] { return ended() == 3; }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(endings[first + i].answer, cases[i].told) << cases[i].source;
        EXPECT_FALSE(endings[first + i].reset);
    }
}

// Keeps every lingering close of the process busy with a silent peer; the peers' descriptors.
std::vector<int> fill_lingering(uint16_t port) {
    std::vector<int> peers;
    int listener = tcp_listener(port);
    for (;;) {
        int peer = tcp_client(port);
        int served = accept(listener, nullptr, nullptr);
        if (peer < 0 || served < 0) break;
        peers.push_back(peer);
        Socket* s = socket_for(served, AF_INET);
        bool lingers = sock_linger(s);
        delete s;
        if (!lingers) break;
    }
    close(listener);
    return peers;
}

TEST_F(ServiceWaiting, AnAnsweredClientThatKeepsSendingIsDrainedNotReset) {
    start(9131, busy_at_once);
    std::vector<int> lingering = fill_lingering(9132);
    ASSERT_GT(sock_lingering_count(), 0);
    fill_with_stalls();
    connect(1, "127.0.0.5");
    int client = clients.back();
    ASSERT_EQ(fcntl(client, F_SETFL, O_NONBLOCK), 0);
    ASSERT_TRUE(pump_until([&] { return service_waiting_count(rec) == 1; }));
    // An upload far larger than what is dropped at the answer, still coming after it: it reads
    // the answer and the end of it, and its sends meet no reset.
    ASSERT_TRUE(upload(client, 256 << 10));
    advance(SERVICE_WAIT_LIMIT);
    ASSERT_TRUE(pump_until([&] { return ended() == 1; }));
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(upload(client, 64 << 10)) << k;
        advance(SOCK_DRAIN_LIMIT - 1);
    }
    EXPECT_EQ(endings.back().answer, "busy\n");
    EXPECT_FALSE(endings.back().reset);
    EXPECT_EQ(service_draining_count(), 1);
    // A client that stops sending is closed once the drain's time without input is over.
    advance(SOCK_DRAIN_LIMIT - 1);
    EXPECT_EQ(service_draining_count(), 1);
    advance(1);
    EXPECT_TRUE(pump_until([] { return service_draining_count() == 0; }));
    for (int fd : lingering)
        close(fd);
    EXPECT_TRUE(pump_until([] { return sock_lingering_count() == 0; }));
}

// A service task whose request head is due within the session's head limit: counts itself,
// reads lines until the peer closes or the head's time ends.
void read_head(intptr_t socket, intptr_t) {
    g_tasks_started++;
    Stream st;
    if (stream_session_start(&st, reinterpret_cast<Socket*>(socket))) {
        char line[64];
        while (stream_read_line(&st, line, sizeof line, 0)) {
        }
        stream_close(&st);
    }
    task_exit();
}

TEST_F(ServiceWaiting, WhenStallsHoldEveryTaskTheIdlestHeadEndsForANewcomer) {
    start(9126, busy_at_once, SERVICE_TLS_ON_HANDSHAKE, read_head);
    fill_with_stalls();
    // One of them sends part of its head a second later: its wait for input starts again.
    advance(TICKS_PER_SECOND);
    ASSERT_EQ(send(clients[0], "GET", 3, 0), 3);
    pump_for(50);
    // A newcomer of a fifth address is taken in and waits for a task.
    connect(1, "127.0.0.5");
    ASSERT_TRUE(pump_until([&] { return service_waiting_count(rec) == 1; }));
    advance(SERVICE_HEAD_IDLE_YIELD - TICKS_PER_SECOND - 1);
    EXPECT_EQ(ended(), 0);
    EXPECT_EQ(g_tasks_started, 8);
    // One head idle that long ends in order (not the one that sent lately), and its task goes
    // to the newcomer.
    advance(1);
    ASSERT_TRUE(pump_until([&] { return g_tasks_started == 9 && ended() == 1; }));
    EXPECT_FALSE(endings[0].ended);
    for (const Ending& e : endings) {
        EXPECT_FALSE(e.reset);
        EXPECT_EQ(e.answer, "");
    }
    EXPECT_EQ(service_waiting_count(rec), 0);
    EXPECT_EQ(rec->running, 8);
    pump_for(50);
    EXPECT_EQ(ended(), 1);
}

TEST_F(ServiceWaiting, WhenEveryTaskIsPastItsHeadANewcomerStillGetsTheBusyAnswer) {
    start(9127, busy_at_once, SERVICE_TLS_ON_HANDSHAKE);
    fill_with_stalls();
    advance(SERVICE_HEAD_IDLE_YIELD);
    // The listener still takes a newcomer of another address while the service is full: it
    // waits for a task, and none of the served ones is ended for it.
    connect(1, "127.0.0.5");
    ASSERT_TRUE(pump_until([&] { return service_waiting_count(rec) == 1; }));
    advance(SERVICE_WAIT_LIMIT);
    ASSERT_TRUE(pump_until([&] { return ended() == 1; }));
    EXPECT_EQ(endings.back().answer, "busy\n");
    EXPECT_FALSE(endings.back().reset);
    EXPECT_EQ(g_tasks_started, 8);
    EXPECT_EQ(rec->running, 8);
}

TEST_F(ServiceWaiting, AHeadWhoseInputCameIsNotEndedBeforeItsTaskHasItsTurn) {
    start(9130, busy_at_once, SERVICE_TLS_NONE, read_head);
    fill_with_stalls();
    advance(SERVICE_HEAD_IDLE_YIELD);
    // Every head sends part of its head, and a newcomer comes, while the tasks get no turn (a
    // busy processor): the dispatcher's passes see the input come, but no task has read it.
    for (int fd : clients)
        ASSERT_EQ(send(fd, "GET", 3, 0), 3);
    connect(1, "127.0.0.5");
    for (int k = 0; k < 50 && service_waiting_count(rec) == 0; ++k)
        net_poll(1);
    ASSERT_EQ(service_waiting_count(rec), 1);
    for (int k = 0; k < 20; ++k)
        net_poll(1);
    // None of them is idle: none is ended for the newcomer, before or after the tasks' turns.
    EXPECT_EQ(ended(), 0);
    pump_for(50);
    EXPECT_EQ(ended(), 0);
    EXPECT_EQ(rec->running, 8);
    EXPECT_EQ(g_tasks_started, 8);
}

// A head ended for a newcomer: per service kind and what the head had sent, what it is told.
struct YieldedHead {
    const char* name;
    ServiceTls tls;
    const char* sent;
    const char* told;
};

class HeadYield : public ServiceWaiting, public testing::WithParamInterface<YieldedHead> {};

TEST_P(HeadYield, AFullServiceTakesANewcomerAndTheIdlestHeadIsToldWhy) {
    const YieldedHead& c = GetParam();
    start(9129, busy_at_once, c.tls, read_head);
    fill_with_stalls();
    size_t sent = strlen(c.sent);
    for (int fd : clients)
        ASSERT_EQ(send(fd, c.sent, sent, 0), static_cast<ssize_t>(sent));
    pump_for(50);
    advance(SERVICE_HEAD_IDLE_YIELD);
    // The newcomer of a fifth address is taken in although every task is held ...
    connect(1, "127.0.0.5");
    // ... and one head ends for it: told busy as a refused newcomer is, or (while it may yet
    // open a TLS handshake) closed with nothing; the newcomer has its task.
    ASSERT_TRUE(pump_until([&] { return g_tasks_started == 9 && ended() == 1; }));
    for (const Ending& e : endings) {
        EXPECT_FALSE(e.reset);
        EXPECT_EQ(e.answer, e.ended ? c.told : "");
    }
    EXPECT_FALSE(endings.back().ended);
    EXPECT_EQ(service_waiting_count(rec), 0);
    EXPECT_EQ(rec->running, 8);
    pump_for(50);
    EXPECT_EQ(ended(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, HeadYield,
    testing::Values(YieldedHead{"PlainSilent", SERVICE_TLS_NONE, "", "busy\n"},
                    YieldedHead{"PlainInMidHead", SERVICE_TLS_NONE, "GET / HT", "busy\n"},
                    YieldedHead{"TlsOrPlainSilent", SERVICE_TLS_ON_HANDSHAKE, "", ""},
                    YieldedHead{"TlsOrPlainInPlainHead", SERVICE_TLS_ON_HANDSHAKE, "GET / HT",
                                "busy\n"}),
    [](const testing::TestParamInfo<YieldedHead>& info) { return std::string(info.param.name); });

TEST_F(ServiceWaiting, FourIpv6NetworksOfOneHostCannotHoldTheServiceFromAnother) {
    // One host with an address in each of four /64s counts as four clients, whose stalls take
    // every task; an IPv4 client is still served once one of them has idled long enough.
    const char* const networks[4] = {"2001:db8:0:1::5", "2001:db8:0:2::5", "2001:db8:0:3::5",
                                     "2001:db8:0:4::5"};
    for (const char* address : networks)
        if (!add_loopback_ipv6(address)) GTEST_SKIP() << "no IPv6 address for lo: " << errno;
    net_set_ipv6(true);
    start(9128, busy_at_once, SERVICE_TLS_ON_HANDSHAKE, read_head);
    ASSERT_EQ(rec->family, AF_INET6);
    fill_with_stalls(networks);
    advance(SERVICE_HEAD_IDLE_YIELD);
    connect(1, "127.0.0.5");
    ASSERT_TRUE(pump_until([&] { return g_tasks_started == 9 && ended() == 1; }));
    EXPECT_FALSE(endings.back().ended);
    EXPECT_EQ(rec->running, 8);
}

} // namespace
