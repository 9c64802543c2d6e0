// Connections beyond their address's share of a service over loopback: they wait without a task
// for one their address may have, then get the service's busy answer (built from the input it
// needs) and an orderly close, never a reset; a burst of one address waits whole up to half of
// the room, and a full room answers at once; a TLS connection takes a task for its busy answer
// only once it has sent something.
#include "kernel_clock.h"
#include "net_fixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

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
    void start(uint16_t port, BusyAnswer busy, ServiceTls tls = SERVICE_TLS_NONE) {
        rec =
            stream_service_register({"holder", port, hold_until_closed, 0, 8, 4096, 8, busy, tls});
        ASSERT_NE(rec, nullptr);
        net_set_up(htonl(INADDR_LOOPBACK));
        ASSERT_TRUE(pump_until([&] { return rec->socket != nullptr; }));
    }
    // `count` more clients from `source`; their indexes in `clients` follow on.
    void connect(int count, const char* source = "127.0.0.1") {
        for (int i = 0; i < count; ++i) {
            int fd = tcp_client_from(rec->port, source);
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

TEST_F(ServiceWaiting, ASilentTlsConnectionTakesNoTaskForItsBusyAnswerAndIsClosedInTime) {
    start(9125, busy_at_once, SERVICE_TLS_ALWAYS);
    connect(6);
    ASSERT_TRUE(
        pump_until([&] { return g_tasks_started == 4 && service_waiting_count(rec) == 2; }));
    advance(SERVICE_WAIT_LIMIT);
    EXPECT_EQ(service_tls_answering_count(), 0);
    EXPECT_EQ(ended(), 0);
    // Its first bytes give it a task (whose handshake fails here: no TLS layer) at once.
    const char hello = 0x16;
    ASSERT_EQ(send(clients[4], &hello, 1, 0), 1);
    ASSERT_TRUE(pump_until([&] { return ended() == 1 && endings[4].ended; }));
    // The silent one is closed in order when its time for them is up, never given a task.
    advance(SERVICE_TLS_HELLO_LIMIT - SERVICE_WAIT_LIMIT - 1);
    EXPECT_EQ(ended(), 1);
    advance(1);
    ASSERT_TRUE(pump_until([&] { return ended() == 2; }));
    EXPECT_FALSE(endings[5].reset);
    EXPECT_EQ(endings[5].answer, "");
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

} // namespace
