// Waits on a peer that stalls: one that never reads what the daemon writes, one that never
// sends. Without a time-out of the caller's own, the wait ends after the peer wait limit with
// a time-out; a time-out the caller gave is kept. A session's head deadline cuts off a line
// that trickles in, however often a byte comes, until the head is whole. The kernel clock is
// driven by hand.
#include "kernel_clock.h"
#include "net_fixture.h"

#include <functional>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int NOT_DONE = 999;

// The writes go to a peer that never reads, the reads wait on a peer that never sends.
enum class Call { WriteAll, StreamWrite, StreamRead };

struct StallCase {
    const char* name;
    Call call;
    int32_t timeout; // the caller's own (read calls only)
    Ticks ends_after;
};

// A connection whose peer end the test holds; the call under test runs in a task of its own.
class StalledPeer : public NetTest, public FakeKernelClock {
  protected:
    int peer = -1;
    Socket* socket = nullptr;
    Stream st;
    int result = NOT_DONE;
    std::function<void()> body;

    void SetUp() override {
        NetTest::SetUp();
        install_fake_clock(1000);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        peer = sv[1];
        socket = socket_for(sv[0]);
    }
    void TearDown() override {
        if (peer >= 0) close(peer);
        buffer_release(&st.chunk);
        remove_fake_clock();
        sock_delete(socket);
        NetTest::TearDown();
    }
};

class PeerWait : public StalledPeer, public ::testing::WithParamInterface<StallCase> {
  protected:
    // The call of the case, in a task of its own; `result` holds its IoResult once it ended.
    void start(const StallCase& c) {
        const std::string big(1 << 20, 'd'); // more than the socket takes while unread
        body = [this, c, big] {
            stream_attach(&st, socket, nullptr);
            st.read_timeout = c.timeout;
            switch (c.call) {
            case Call::WriteAll:
                result = sock_write_all(socket, big.data(), big.size(), 0);
                break;
            case Call::StreamWrite:
                result = stream_write(&st, big.data(), big.size());
                break;
            case Call::StreamRead:
                result = stream_refill(&st) ? 1 : st.end_reason;
                break;
            }
        };
        ASSERT_GE(task_create_fn(&body, "stalled"), 0);
        run_ready();
    }
};

TEST_P(PeerWait, EndsWithATimeOut) {
    const StallCase& c = GetParam();
    start(c);
    ASSERT_EQ(result, NOT_DONE) << "the call did not wait";
    advance(c.ends_after - 1);
    EXPECT_EQ(result, NOT_DONE) << "ended before its time";
    advance(1);
    EXPECT_EQ(result, IO_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerWait,
    ::testing::Values(
        StallCase{"WriteAllToAPeerThatNeverReads", Call::WriteAll, 0, PEER_WAIT_LIMIT},
        StallCase{"StreamWriteToAPeerThatNeverReads", Call::StreamWrite, 0, PEER_WAIT_LIMIT},
        StallCase{"StreamReadWithoutTimeOut", Call::StreamRead, 0, PEER_WAIT_LIMIT},
        StallCase{"StreamReadKeepsItsOwnShortTimeOut", Call::StreamRead, 300, 300},
        StallCase{"StreamReadKeepsItsOwnLongTimeOut", Call::StreamRead, 3 * PEER_WAIT_LIMIT,
                  3 * PEER_WAIT_LIMIT}),
    [](const auto& info) { return std::string(info.param.name); });

size_t drain(int fd) {
    char buf[65536];
    size_t got = 0;
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got += static_cast<size_t>(n);
    return got;
}

int bytes_waiting(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// A peer that reads slowly is not cut off: the limit is for a wait without progress.
TEST_F(NetTest, SlowReaderGetsEverythingWithinTheLimitPerWait) {
    FakeKernelClock::install_fake_clock(1000);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Socket* s = socket_for(sv[0]);
    const std::string big(1 << 20, 'd');
    int result = NOT_DONE;
    std::function<void()> body = [&] { result = sock_write_all(s, big.data(), big.size(), 0); };
    ASSERT_GE(task_create_fn(&body, "writer"), 0);
    FakeKernelClock::run_ready();
    size_t got = 0;
    // Each step: all but a tick of the limit passes, then the peer reads what is there and the
    // writer fills the connection again.
    for (int step = 0; step < 100 && result == NOT_DONE; ++step) {
        FakeKernelClock::advance(PEER_WAIT_LIMIT - 1);
        ASSERT_EQ(result, NOT_DONE) << "step " << step;
        got += drain(sv[1]);
        ASSERT_TRUE(pump_until([&] { return result != NOT_DONE || bytes_waiting(sv[1]) > 0; }));
    }
    got += drain(sv[1]);
    EXPECT_EQ(result, static_cast<int>(big.size()));
    EXPECT_EQ(got, big.size());
    close(sv[1]);
    FakeKernelClock::remove_fake_clock();
    sock_delete(s);
}

constexpr Ticks STEP = SESSION_HEAD_LIMIT / 10; // a byte every tenth of the head limit

class HeadDeadline : public StalledPeer {
  protected:
    // Reads one line in a task: 1 when it came whole, else the IoResult that ended the input.
    // With `lift`, the head is declared whole first.
    void read_line(bool lift) {
        body = [this, lift] {
            stream_attach(&st, socket, nullptr);
            stream_head_begin(&st);
            if (lift) stream_head_done(&st);
            char line[256];
            result = stream_read_line(&st, line, sizeof line, 0) ? 1 : st.end_reason;
        };
        ASSERT_GE(task_create_fn(&body, "reader"), 0);
        run_ready();
    }

    // `data` from the peer, taken by the reader (or the reader has ended), then `ticks` pass.
    void deliver(const std::string& data, Ticks ticks) {
        ASSERT_EQ(write(peer, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ASSERT_TRUE(
            pump_until([&] { return result != NOT_DONE || bytes_waiting(socket->fd) == 0; }));
        advance(ticks);
    }
};

TEST_F(HeadDeadline, ATricklingLineEndsAtTheHeadLimit) {
    read_line(false);
    for (Ticks t = STEP; t < SESSION_HEAD_LIMIT; t += STEP) {
        deliver("x", STEP);
        ASSERT_EQ(result, NOT_DONE) << "cut off after " << t << " ticks";
    }
    deliver("x", STEP);
    EXPECT_EQ(result, IO_TIMEOUT);
}

TEST_F(HeadDeadline, ASilentClientEndsAtTheHeadLimit) {
    read_line(false);
    advance(SESSION_HEAD_LIMIT - 1);
    EXPECT_EQ(result, NOT_DONE);
    advance(1);
    EXPECT_EQ(result, IO_TIMEOUT);
}

TEST_F(HeadDeadline, AWholeHeadLiftsTheDeadline) {
    read_line(true);
    for (Ticks t = 0; t < 2 * SESSION_HEAD_LIMIT; t += STEP)
        deliver("x", STEP);
    EXPECT_EQ(result, NOT_DONE);
    deliver("\n", 0);
    EXPECT_EQ(result, 1);
}

TEST_F(HeadDeadline, InputWaitingAfterTheDeadlineIsNotTaken) {
    stream_attach(&st, socket, nullptr);
    stream_head_begin(&st);
    advance(SESSION_HEAD_LIMIT);
    ASSERT_EQ(write(peer, "GET / HTTP/1.0\r\n", 16), 16);
    EXPECT_EQ(stream_refill(&st), 0);
    EXPECT_EQ(st.end_reason, IO_TIMEOUT);
}

// A request body: the client's silences may add up to the head limit, every
// SESSION_BODY_RATE bytes give a second more; time the reader spends elsewhere is not counted.
class BodyPace : public HeadDeadline {
  protected:
    // Reads the body in a task until its input ends; `result` gets the IoResult that ended it.
    // `before` runs in the task first, once the body has begun.
    void read_body(std::function<void()> before = nullptr) {
        body = [this, before] {
            stream_attach(&st, socket, nullptr);
            stream_head_begin(&st);
            stream_body_begin(&st);
            if (before) before();
            while (stream_refill(&st)) {
            }
            result = st.end_reason;
        };
        ASSERT_GE(task_create_fn(&body, "body"), 0);
        run_ready();
    }
};

TEST_F(BodyPace, ASilentBodyEndsAtTheBodyLimit) {
    read_body();
    advance(SESSION_BODY_LIMIT - 1);
    EXPECT_EQ(result, NOT_DONE);
    advance(1);
    EXPECT_EQ(result, IO_TIMEOUT);
}

TEST_F(BodyPace, ABodyBelowTheRateEndsThoughItKeepsComing) {
    read_body();
    for (Ticks t = STEP; t < SESSION_BODY_LIMIT; t += STEP) {
        deliver("b", STEP);
        ASSERT_EQ(result, NOT_DONE) << "cut off after " << t << " ticks";
    }
    deliver("b", STEP);
    EXPECT_EQ(result, IO_TIMEOUT);
}

TEST_F(BodyPace, ABodyAtTheRateIsNeverCutOff) {
    read_body();
    for (Ticks t = 0; t < 3 * SESSION_BODY_LIMIT; t += TICKS_PER_SECOND)
        deliver(std::string(SESSION_BODY_RATE, 'b'), TICKS_PER_SECOND);
    EXPECT_EQ(result, NOT_DONE);
    shutdown(peer, SHUT_WR);
    ASSERT_TRUE(pump_until([&] { return result != NOT_DONE; }));
    EXPECT_EQ(result, IO_CLOSED);
}

TEST_F(BodyPace, APauseUsesTheLimitUpAndBytesEarnTimeBack) {
    read_body();
    advance(SESSION_BODY_LIMIT - STEP);
    // A second's worth of bytes: a second more than was left.
    deliver(std::string(SESSION_BODY_RATE, 'b'), STEP + TICKS_PER_SECOND - 1);
    EXPECT_EQ(result, NOT_DONE);
    advance(1);
    EXPECT_EQ(result, IO_TIMEOUT);
}

// Time the reader spends away from the client's input, for twice the limit.
struct AwayCase {
    const char* name;
    void (*away)(Socket* client);
};

class TimeAway : public BodyPace, public ::testing::WithParamInterface<AwayCase> {};

TEST_P(TimeAway, DoesNotCount) {
    void (*away)(Socket*) = GetParam().away;
    read_body([this, away] { away(socket); });
    advance(2 * SESSION_BODY_LIMIT);
    advance(SESSION_BODY_LIMIT - 1);
    EXPECT_EQ(result, NOT_DONE);
    advance(1);
    EXPECT_EQ(result, IO_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeAway,
    ::testing::Values(
        // The reader is busy elsewhere (a printer), then waits for more.
        AwayCase{"FromTheClient", [](Socket*) { task_wait(0, 2 * SESSION_BODY_LIMIT); }},
        // The claim wait checks that the client is still there.
        AwayCase{"InAWaitForThePrinterWhileTheClientStays",
                 [](Socket* client) {
                     EXPECT_EQ(sock_peer_present(client, 0, 2 * SESSION_BODY_LIMIT), 1);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
