// A Stream over real sockets against a misbehaving peer: closes mid-line, resets, NUL bytes,
// endless lines; and the response temporary file.
#include "net_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct LineReport {
    std::vector<std::string> lines;
    bool ended = false;
    int32_t consumed = 0;
    intptr_t largest_chunk = 0;
    bool done = false;
};

struct LineJob {
    Socket* socket;
    LineReport* report;
    int32_t timeout;
};

// Reads lines of at most 63 bytes until the input fails, noting the largest chunk held.
void read_lines(intptr_t job_word, intptr_t) {
    auto* job = reinterpret_cast<LineJob*>(job_word);
    Stream st;
    stream_attach(&st, job->socket, nullptr);
    st.read_timeout = job->timeout;
    char line[64];
    for (;;) {
        char* got = stream_read_line(&st, line, sizeof line, 0);
        if (st.chunk.size > job->report->largest_chunk) job->report->largest_chunk = st.chunk.size;
        if (!got) break;
        job->report->lines.emplace_back(line);
    }
    job->report->ended = st.ended;
    job->report->consumed = st.consumed;
    stream_close(&st);
    job->report->done = true;
    task_exit();
}

class StreamPeer : public NetTest {
  protected:
    int sv[2] = {-1, -1};
    LineReport report;
    LineJob job{};

    void start_reader(int32_t timeout = 0) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        job = LineJob{socket_for(sv[0]), &report, timeout};
        ASSERT_GE(task_create(read_lines, 4096, reinterpret_cast<intptr_t>(&job), 0, "lines"), 0);
    }
    void TearDown() override {
        if (sv[1] >= 0) close(sv[1]);
        NetTest::TearDown();
    }
};

TEST_F(StreamPeer, PeerClosesMidLine) {
    start_reader();
    ASSERT_TRUE(feed(sv[1], "first\r\nsecond with no e"));
    close(sv[1]);
    sv[1] = -1;
    ASSERT_TRUE(pump_until([&] { return report.done; }));
    EXPECT_EQ(report.lines, std::vector<std::string>{"first"});
    EXPECT_TRUE(report.ended);
}

TEST_F(StreamPeer, NulBytesAreCarriedAsData) {
    start_reader();
    ASSERT_TRUE(feed(sv[1], std::string("a\0\0b\r\n\0\r\n", 9)));
    close(sv[1]);
    sv[1] = -1;
    ASSERT_TRUE(pump_until([&] { return report.done; }));
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_EQ(report.lines[0], "a"); // the line text stops at its first NUL for a C string
    EXPECT_EQ(report.lines[1], "");
    EXPECT_EQ(report.consumed, 9);
}

TEST_F(StreamPeer, EndlessLineStaysBounded) {
    start_reader();
    std::string flood(4 << 20, 'y'); // 4 MiB without a line end
    ASSERT_TRUE(feed(sv[1], flood));
    ASSERT_TRUE(feed(sv[1], "\r\nafter\r\n"));
    close(sv[1]);
    sv[1] = -1;
    ASSERT_TRUE(pump_until([&] { return report.done; }, 20000));
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_EQ(report.lines[0], std::string(63, 'y'));
    EXPECT_EQ(report.lines[1], "after");
    EXPECT_LE(report.largest_chunk, 65536); // one network read at most
}

TEST_F(StreamPeer, SilentPeerTimesOut) {
    start_reader(5);
    ASSERT_TRUE(feed(sv[1], "partial"));
    ASSERT_TRUE(pump_until([&] { return report.ended; }, 3000));
    EXPECT_TRUE(report.lines.empty());
    // The close drains the rest of the input until the peer leaves.
    close(sv[1]);
    sv[1] = -1;
    EXPECT_TRUE(pump_until([&] { return report.done; }, 3000));
}

class StreamReset : public NetnsTest {};

TEST_F(StreamReset, ResetEndsTheInput) {
    int l = tcp_listener(9300);
    ASSERT_GE(l, 0);
    int c = tcp_client(9300);
    ASSERT_GE(c, 0);
    int server = accept(l, nullptr, nullptr);
    ASSERT_GE(server, 0);
    auto* s = socket_for(server, AF_INET);
    LineReport report;
    LineJob job{s, &report, 0};
    ASSERT_GE(task_create(read_lines, 4096, reinterpret_cast<intptr_t>(&job), 0, "lines"), 0);
    ASSERT_TRUE(feed(c, "one\r\ntwo"));
    pump_for(20);
    linger abort{1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(c);
    ASSERT_TRUE(pump_until([&] { return report.done; }));
    EXPECT_EQ(report.lines, std::vector<std::string>{"one"});
    EXPECT_TRUE(report.ended);
    close(l);
}

struct ResponseJob {
    Socket* socket;
    int lines;
    int result = -9;
    bool used_file = false;
    bool done = false;
};

// Collects a response of `lines` lines, then sends it.
void respond_from_tmpfile(intptr_t job_word, intptr_t) {
    auto* job = reinterpret_cast<ResponseJob*>(job_word);
    Stream st;
    stream_attach(&st, job->socket, nullptr);
    stream_tmp_printf(&st, "HTTP/1.0 200 OK\r\n\r\n");
    for (int i = 0; i < job->lines; i++)
        stream_tmp_printf(&st, "line %04d\n", i);
    job->used_file = st.tmp_fd >= 0;
    job->result = stream_send_tmpfile(&st, 0);
    stream_tmp_printf(&st, "%s", std::string(600, 'z').c_str());
    stream_destroy(&st); // the second response is dropped, not sent
    job->done = true;
    task_exit();
}

class TmpfileResponse : public NetTest {
  protected:
    // Runs respond_from_tmpfile on one end of a socket pair; checks what the other end got
    // and whether the response went through the temporary file.
    static void expect_sent_whole(int lines, bool file);
};

void TmpfileResponse::expect_sent_whole(int lines, bool file) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    ResponseJob job{socket_for(sv[0]), lines};
    ASSERT_GE(task_create(respond_from_tmpfile, 4096, reinterpret_cast<intptr_t>(&job), 0, "resp"),
              0);
    std::string want = "HTTP/1.0 200 OK\r\n\r\n";
    for (int i = 0; i < lines; i++) {
        char line[24]; // room for any int
        snprintf(line, sizeof line, "line %04d\n", i);
        want += line;
    }
    std::string got;
    // Read until the sender has shut its side down (end of file), then leave.
    ASSERT_TRUE(pump_until([&] {
        char buf[4096];
        ssize_t n;
        while ((n = recv(sv[1], buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got.append(buf, n);
        return n == 0;
    }));
    close(sv[1]);
    ASSERT_TRUE(pump_until([&] { return job.done; }));
    EXPECT_EQ(job.result, 0);
    EXPECT_EQ(job.used_file, file);
    EXPECT_EQ(got, want);
}

// A small response (an answer's headers and body) is collected in memory; one that outgrows
// 8 KB (here 20 KB) goes through the temporary file. Both are sent whole.
TEST_F(TmpfileResponse, SmallResponseIsSentWholeWithoutTheFile) {
    expect_sent_whole(100, false);
}

TEST_F(TmpfileResponse, LongResponseIsSentWholeThroughTheFile) {
    expect_sent_whole(2000, true);
}

// Without room for the temporary file (here: without its folder) a long response is kept in
// memory and goes out all the same.
TEST_F(TmpfileResponse, LongResponseWithoutATemporaryFileIsSentWhole) {
    std::string folder = test_device_root() + "/var/tmp";
    ASSERT_EQ(rename(folder.c_str(), (folder + ".off").c_str()), 0);
    expect_sent_whole(2000, false);
    ASSERT_EQ(rename((folder + ".off").c_str(), folder.c_str()), 0);
}

TEST_F(NetTest, TmpPrintfCutsAt511) {
    Stream st;
    std::string long_text(700, 'k');
    EXPECT_EQ(stream_tmp_printf(&st, "%s", long_text.c_str()), 511);
    EXPECT_EQ(st.tmp_memory.length, 511);
    stream_destroy(&st);
}

} // namespace

namespace {

struct InterruptReport {
    bool first_failed = false;
    bool ended_after_event = true;
    uint32_t events = 0;
    std::string line;
    bool done = false;
};

struct InterruptJob {
    Socket* socket;
    InterruptReport* report;
};

// A line read that a caller event interrupts, then the same read again once data arrives.
void read_interruptible(intptr_t job_word, intptr_t) {
    auto* job = reinterpret_cast<InterruptJob*>(job_word);
    Stream st;
    stream_attach(&st, job->socket, nullptr);
    st.event_mask = EV_PORT_DATA;
    char line[32];
    job->report->first_failed = stream_read_line(&st, line, sizeof line, 0) == nullptr;
    job->report->ended_after_event = st.ended;
    job->report->events = st.events;
    if (stream_read_line(&st, line, sizeof line, 0)) job->report->line = line;
    stream_destroy(&st);
    job->report->done = true;
    task_exit();
}

TEST_F(NetTest, CallerEventInterruptsARefillWithoutEndingTheStream) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    InterruptReport report;
    InterruptJob job{socket_for(sv[0]), &report};
    int id = task_create(read_interruptible, 4096, reinterpret_cast<intptr_t>(&job), 0, "intr");
    ASSERT_GE(id, 0);
    ASSERT_TRUE(pump_until([&] { return task_waits_for(id, TCP_OK) == 1; }));
    task_signal(id, EV_PORT_DATA);
    ASSERT_TRUE(pump_until([&] { return report.first_failed; }));
    ASSERT_TRUE(feed(sv[1], "job data\n"));
    close(sv[1]);
    ASSERT_TRUE(pump_until([&] { return report.done; }));
    EXPECT_FALSE(report.ended_after_event);
    EXPECT_EQ(report.events, EV_PORT_DATA);
    EXPECT_EQ(report.line, "job data");
}

} // namespace
