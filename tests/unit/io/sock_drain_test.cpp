// Closing a connection discards what the peer still sends, until it closes or the drain's
// time is up, in the closing task or (lingering close) in the dispatcher; a drain cut short by
// a stop of the daemon leaves no heap behind.
#include "kernel/asan.h"
#include "net_fixture.h"

#include <malloc.h>
#include <utility>
#include <sys/socket.h>
#include <unistd.h>

#if PS_ASAN
// The sanitizer runtime's count of heap bytes in use (its header is not installed with GCC).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Bytes of heap in use now (the sanitizer's allocator when it replaces malloc).
int64_t heap_in_use() {
#if PS_ASAN
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<int64_t>(mallinfo2().uordblks);
#endif
}

struct CloseJob {
    Socket* socket = nullptr;
    bool go = false; // wait for EV_RECORD before closing
    bool done = false;
    bool linger = false;     // the dispatcher awaits the peer's end
    bool read_first = false; // reads the peer's request before the close
};

void close_stream(intptr_t arg, intptr_t) {
    auto* job = reinterpret_cast<CloseJob*>(arg);
    if (job->go) task_wait(EV_RECORD, 0);
    Stream st;
    stream_attach(&st, job->socket, nullptr);
    st.close_lingering = job->linger;
    char request[64];
    if (job->read_first) stream_read(&st, request, sizeof request);
    stream_close(&st);
    job->done = true;
    task_exit();
}

class SockDrain : public NetnsTest {
  protected:
    CloseJob closing;
    // A served connection to 127.0.0.1:port whose task has closed it lingering (the dispatcher
    // now awaits the peer's end): the client's descriptor, -1 on failure.
    int lingering(uint16_t port);
    // The lingering connection ends, in order, once the peer has sent nothing for the drain's
    // limit; the client is closed then.
    void ends_after_silence(int client);
};

TEST_F(SockDrain, CloseDiscardsTheRestUntilThePeerCloses) {
    int listener = tcp_listener(9110);
    ASSERT_GE(listener, 0);
    int client = tcp_client(9110);
    ASSERT_GE(client, 0);
    int served = accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    close(listener);
    CloseJob job{socket_for(served, AF_INET)};
    ASSERT_GE(task_create(close_stream, 4096, reinterpret_cast<intptr_t>(&job), 0, "closer"), 0);
    // More than the socket buffers hold: it only all goes out while the drain reads.
    ASSERT_TRUE(feed(client, std::string(4 << 20, 'x')));
    EXPECT_FALSE(job.done);
    shutdown(client, SHUT_WR);
    ASSERT_TRUE(pump_until([&] { return job.done; }));
    char byte;
    EXPECT_EQ(recv(client, &byte, 1, 0), 0); // an orderly end, not a reset
    close(client);
}

// A served connection to 127.0.0.1:port: {client, Socket of the served side}.
std::pair<int, Socket*> connection(uint16_t port) {
    int listener = tcp_listener(port);
    if (listener < 0) return {-1, nullptr};
    int client = tcp_client(port);
    int served = client < 0 ? -1 : accept(listener, nullptr, nullptr);
    close(listener);
    if (served < 0) return {-1, nullptr};
    return {client, socket_for(served, AF_INET)};
}

int SockDrain::lingering(uint16_t port) {
    auto [client, served] = connection(port);
    if (client < 0) return -1;
    closing = CloseJob{served};
    closing.linger = true;
    if (task_create(close_stream, 4096, reinterpret_cast<intptr_t>(&closing), 0, "closer") < 0 ||
        !pump_until([&] { return closing.done; })) {
        close(client);
        return -1;
    }
    return client;
}

Ticks g_fake_now = 0;
Ticks fake_clock() {
    return g_fake_now;
}

void SockDrain::ends_after_silence(int client) {
    g_fake_now += SOCK_DRAIN_LIMIT - 1;
    pump_for(20);
    EXPECT_EQ(sock_lingering_count(), 1);
    g_fake_now += 1;
    EXPECT_TRUE(pump_until([] { return sock_lingering_count() == 0; }));
    char byte;
    EXPECT_EQ(recv(client, &byte, 1, 0), 0); // the device's end came through, not a reset
    close(client);
}
// The test's clock for as long as it lives.
struct FakeClock {
    FakeClock() { clock_set_source(fake_clock); }
    ~FakeClock() { clock_set_source(nullptr); }
};

TEST_F(SockDrain, LingeringCloseEndsTheTaskAtOnceAndTheConnectionAtThePeersEnd) {
    int client = lingering(9111);
    ASSERT_GE(client, 0);
    EXPECT_EQ(sock_lingering_count(), 1);
    // What the peer still sends is read and dropped without a task, then its end closes.
    ASSERT_TRUE(feed(client, std::string(4 << 20, 'x')));
    shutdown(client, SHUT_WR);
    ASSERT_TRUE(pump_until([] { return sock_lingering_count() == 0; }));
    char byte;
    EXPECT_EQ(recv(client, &byte, 1, 0), 0); // an orderly end, not a reset
    close(client);
}

TEST_F(SockDrain, LingeringCloseOfAPeerThatHasEndedClosesAtOnce) {
    auto [client, served] = connection(9112);
    ASSERT_GE(client, 0);
    shutdown(client, SHUT_WR);
    CloseJob job{served};
    job.linger = true;
    ASSERT_GE(task_create(close_stream, 4096, reinterpret_cast<intptr_t>(&job), 0, "closer"), 0);
    ASSERT_TRUE(pump_until([&] { return job.done; }));
    EXPECT_EQ(sock_lingering_count(), 0);
    char byte;
    EXPECT_EQ(recv(client, &byte, 1, 0), 0);
    close(client);
}

// A peer that ended right after its request is closed on the lingering socket's first turn,
// not at the drain's limit (the clock stands still).
TEST_F(SockDrain, LingeringCloseAfterARequestOfAPeerThatHasEndedClosesOnItsFirstTurn) {
    g_fake_now = 1000;
    FakeClock clock;
    auto [client, served] = connection(9116);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(feed(client, "GET / HTTP/1.0\r\n\r\n"));
    shutdown(client, SHUT_WR);
    CloseJob job{served};
    job.linger = true;
    job.read_first = true;
    ASSERT_GE(task_create(close_stream, 4096, reinterpret_cast<intptr_t>(&job), 0, "closer"), 0);
    ASSERT_TRUE(pump_until([&] { return job.done; }));
    EXPECT_TRUE(pump_until([] { return sock_lingering_count() == 0; }, 1000));
    char byte;
    EXPECT_EQ(recv(client, &byte, 1, 0), 0); // an orderly end, not a reset
    close(client);
}

// A connection whose answered peer has yet to end is not watched at once: the dispatcher looks
// at it a round later. A peer that has ended by then is closed without its descriptor ever
// entering the readiness list; one that has not is watched from then on and closed at its end.
struct LookCase {
    const char* name;
    bool ends_before_looks; // the peer ends before the dispatcher's looks
};

class LingeringLook : public SockDrain, public testing::WithParamInterface<LookCase> {};

TEST_P(LingeringLook, AnsweredPeerIsWatchedOnlyWhenItHasNotEndedByTheLook) {
    g_fake_now = 1000;
    FakeClock clock;
    auto [client, served] = connection(9117);
    ASSERT_GE(client, 0);
    int fd = served->fd;
    ASSERT_TRUE(feed(client, "GET / HTTP/1.0\r\n\r\n"));
    CloseJob job{served};
    job.linger = true;
    job.read_first = true; // the peer's request was taken: it awaits its answer
    ASSERT_GE(task_create(close_stream, 4096, reinterpret_cast<intptr_t>(&job), 0, "closer"), 0);
    ASSERT_TRUE(pump_until([&] { return job.done; }));
    ASSERT_EQ(sock_lingering_count(), 1);
    EXPECT_FALSE(FD_ISSET(fd, &net_dispatcher()->readfds)); // not watched at once
    bool watched = false;
    auto closed = [&] {
        watched = watched || FD_ISSET(fd, &net_dispatcher()->readfds);
        return sock_lingering_count() == 0;
    };
    if (GetParam().ends_before_looks) {
        close(client);
        ASSERT_TRUE(pump_until(closed, 1000));
        EXPECT_FALSE(watched);
        return;
    }
    ASSERT_TRUE(pump_until([fd] { return FD_ISSET(fd, &net_dispatcher()->readfds); }, 1000));
    EXPECT_EQ(sock_lingering_count(), 1);
    char byte;
    EXPECT_EQ(recv(client, &byte, 1, MSG_DONTWAIT), 0); // the device's end came through
    close(client);
    EXPECT_TRUE(pump_until(closed, 1000)); // closed at the peer's end, the clock standing still
}

INSTANTIATE_TEST_SUITE_P(Peers, LingeringLook,
                         testing::Values(LookCase{"ends_first", true},
                                         LookCase{"ends_later", false}),
                         [](const testing::TestParamInfo<LookCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SockDrain, LingeringConnectionOfASilentPeerEndsAtTheDrainLimit) {
    g_fake_now = 1000;
    FakeClock clock;
    int client = lingering(9113);
    ASSERT_GE(client, 0);
    ASSERT_EQ(sock_lingering_count(), 1);
    ends_after_silence(client);
}

TEST_F(SockDrain, LingeringConnectionOfAPeerStillSendingEndsOnlyAfterItFallsSilent) {
    g_fake_now = 1000;
    FakeClock clock;
    int client = lingering(9114);
    ASSERT_GE(client, 0);
    // The rest of a body the answer did not need goes on coming: it is drained, no reset.
    for (int second = 0; second < 2 * SOCK_DRAIN_LIMIT / TICKS_PER_SECOND; ++second) {
        g_fake_now += TICKS_PER_SECOND;
        ASSERT_TRUE(feed(client, std::string(1000, 'x')));
        pump_for(20);
        ASSERT_EQ(sock_lingering_count(), 1) << second;
    }
    ends_after_silence(client);
}

TEST_F(SockDrain, LingeringOfAPeerThatNeverStopsSendingEndsAtItsOverallLimit) {
    g_fake_now = 1000;
    FakeClock clock;
    int client = lingering(9115);
    ASSERT_GE(client, 0);
    Ticks lingered = 0;
    while (sock_lingering_count() == 1 && lingered <= SOCK_LINGER_LIMIT) {
        g_fake_now += TICKS_PER_SECOND;
        lingered += TICKS_PER_SECOND;
        ASSERT_TRUE(feed(client, "x"));
        pump_for(5);
    }
    EXPECT_GT(lingered, SOCK_DRAIN_LIMIT);
    EXPECT_LE(lingered, SOCK_LINGER_LIMIT);
    close(client);
}

TEST_F(SockDrain, DrainCutShortByAStopHoldsNoHeap) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Socket* s = socket_for(sv[0]);
    CloseJob job{s, true};
    const std::string data(256 << 10, 'y');
    int id = task_create(close_stream, 4096, reinterpret_cast<intptr_t>(&job), 0, "closer");
    ASSERT_GE(id, 0);
    ASSERT_TRUE(pump_until([] { return task_ready_count() == 0; }));

    int64_t before = heap_in_use();
    task_signal(id, EV_RECORD);
    // The peer goes on sending and never closes: the task stays in the drain...
    ASSERT_TRUE(feed(sv[1], data));
    EXPECT_FALSE(job.done);
    // ...until the daemon stops, which ends every task where it waits.
    task_kernel_reset();
    EXPECT_LT(heap_in_use() - before, 16 << 10);

    if (!s->linked) sock_delete(s); // else the dispatcher's reset frees it
    close(sv[1]);
}

} // namespace
