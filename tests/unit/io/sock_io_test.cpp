// Socket reads in tasks: what a read hands back (caller's events, data, time-out, hang-up),
// callback sockets, and connects.
#include "net_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The starting values match no expected outcome, so a read that fails to set its result or events
// shows up in the comparison.
struct ReadOutcome {
    int result = 999;
    uint32_t events = 0xFFFFFFFF;
    std::string data;
    bool done = false;
};

// Both the job and its outcome live on the test's stack while the task holds pointers to them, so
// a test has to pump until done is set before it returns.
struct ReadJob {
    Socket* socket;
    int32_t timeout;
    ReadOutcome* out;
};

void read_once(intptr_t job_word, intptr_t) {
    auto* job = reinterpret_cast<ReadJob*>(job_word);
    // Goes in as the events the caller also wants to wait for and comes back as those that ended
    // the wait: EV_PORT_DATA when it was signalled, 0 after data or a time-out.
    uint32_t ev = EV_PORT_DATA;
    Buffer b;
    job->out->result = stream_fill_from_socket(job->socket, &b, job->timeout, &ev);
    job->out->events = ev;
    // Only a positive result brings bytes, so only then is there a buffer to copy and release.
    if (job->out->result > 0) {
        job->out->data.assign(reinterpret_cast<char*>(b.data), b.length);
        buffer_release(&b);
    }
    job->out->done = true;
    task_exit();
}

enum class Stimulus { CallerEvent, EventBeforeRead, Data, Nothing };

struct EventCase {
    const char* name;
    Stimulus stimulus;
    // 0 sets no time limit: the data case uses it and still gets the bytes written after its wait
    // began.
    int32_t timeout;
    int result;
    uint32_t events;
    const char* data;
};

class ReadEvents : public NetTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(ReadEvents, HandsBackWhatEndedTheWait) {
    const EventCase& c = GetParam();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Socket* s = socket_for(sv[0]);
    ReadOutcome out;
    ReadJob job{s, c.timeout, &out};
    int id = task_create(read_once, 4096, reinterpret_cast<intptr_t>(&job), 0, "reader");
    ASSERT_GE(id, 0);
    // Signalled before the pump below, so the event is already pending when the reader comes to
    // wait and must not be lost.
    if (c.stimulus == Stimulus::EventBeforeRead) task_signal(id, EV_PORT_DATA);
    // Let the reader reach its wait.
    pump_until([&] { return out.done || task_waits_for(id, TCP_OK); }, 1000);
    // Two cases act only now, with the reader waiting. The others need nothing more: the early
    // event was sent above, and the time-out runs down by itself.
    switch (c.stimulus) {
    case Stimulus::CallerEvent:
        task_signal(id, EV_PORT_DATA);
        break;
    case Stimulus::Data:
        ASSERT_EQ(write(sv[1], "abc", 3), 3);
        break;
    default:
        break;
    }
    ASSERT_TRUE(pump_until([&] { return out.done; }, 3000));
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.events, c.events);
    EXPECT_EQ(out.data, c.data);
    if (sv[1] >= 0) close(sv[1]);
    sock_delete(s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadEvents,
    ::testing::Values(
        EventCase{"CallerEventArrivesFirst", Stimulus::CallerEvent, 0, 0, EV_PORT_DATA, ""},
        EventCase{"CallerEventAlreadyPending", Stimulus::EventBeforeRead, 0, 0, EV_PORT_DATA, ""},
        EventCase{"DataWakesWithTcpOk", Stimulus::Data, 0, 3, 0, "abc"},
        EventCase{"TimeOut", Stimulus::Nothing, 5, IO_TIMEOUT, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// End of file on a connection ends the stream refill as closed.
void stream_fill_once(intptr_t job_word, intptr_t) {
    // Passes no event word, so there are no caller's events and, with the test's time-out of 0,
    // only the socket can end the wait.
    auto* job = reinterpret_cast<ReadJob*>(job_word);
    Buffer b;
    job->out->result = stream_fill_from_socket(job->socket, &b, job->timeout, nullptr);
    if (job->out->result > 0) buffer_release(&b);
    job->out->done = true;
    task_exit();
}

TEST_F(NetTest, StreamFillReportsPeerClosed) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Socket* s = socket_for(sv[0]);
    ReadOutcome out;
    ReadJob job{s, 0, &out};
    ASSERT_GE(task_create(stream_fill_once, 4096, reinterpret_cast<intptr_t>(&job), 0, "fill"), 0);
    // It does not matter whether the reader waits yet, since the end of file stays readable on the
    // socket. IO_CLOSED keeps this end apart from the 0 that a caller's event gives.
    close(sv[1]);
    ASSERT_TRUE(pump_until([&] { return out.done; }));
    EXPECT_EQ(out.result, IO_CLOSED);
    sock_delete(s);
}

struct CallbackLog {
    int calls = 0;
    int fd = -1;
    int readable = -1;
};

void note_callback(int fd, int readable, void* data) {
    auto* log = static_cast<CallbackLog*>(data);
    log->calls++;
    log->fd = fd;
    log->readable = readable;
}

// No task takes part: net_poll itself runs the callback. The Socket is built by hand so that the
// callback is in place before the dispatcher knows it.
TEST_F(NetTest, CallbackSocketIsCalledInsteadOfAWake) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    CallbackLog log;
    auto* s = new Socket;
    s->fd = sv[0];
    s->family = AF_UNIX;
    s->callback = note_callback;
    s->callback_data = &log;
    NetDispatcher* d = net_dispatcher();
    dispatcher_add_socket(d, s);
    ASSERT_TRUE(set_readfds(d, s->fd));

    // Nothing has been sent yet, so a watched but quiet socket must not cause a call.
    net_poll(0);
    EXPECT_EQ(log.calls, 0);
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    net_poll(0);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.fd, sv[0]);
    EXPECT_EQ(log.readable, 1);

    // The callback never reads the byte, so the socket is still readable. Taking it out of the
    // read set first leaves writability as the sole cause of the second call, which reports
    // readable as 0.
    clr_readfds(d, s->fd);
    ASSERT_TRUE(set_writefds(d, s->fd));
    net_poll(0);
    EXPECT_EQ(log.calls, 2);
    EXPECT_EQ(log.readable, 0);
    close(sv[1]);
    sock_delete(s);
}

struct ConnectJob {
    uint16_t port;
    int32_t timeout;
    int result = -1;
    bool done = false;
};

// The result stays -1 if the socket cannot be opened, distinct from 1 for connected and 0 for
// failed. The Socket is deleted on either path before the task ends.
void connect_once(intptr_t job_word, intptr_t) {
    auto* job = reinterpret_cast<ConnectJob*>(job_word);
    auto* s = new Socket;
    if (sock_open(s, AF_INET, SOCK_STREAM, 0)) {
        // The address is given in network order, the port as a plain number.
        sock_set_peer_ipv4(s, htonl(INADDR_LOOPBACK), job->port);
        job->result = sock_connect(s, job->timeout);
    }
    sock_delete(s);
    job->done = true;
    task_exit();
}

TEST_F(NetnsTest, ConnectSucceedsOrFails) {
    int l = tcp_listener(9200);
    ASSERT_GE(l, 0);

    // Nothing listens on 9201, so that connect is refused. The one to 9200 succeeds without an
    // accept, because the kernel completes the handshake for a listening socket. Both tasks are
    // under way together.
    ConnectJob good{9200, 100};
    ConnectJob refused{9201, 100};
    ASSERT_GE(task_create(connect_once, 4096, reinterpret_cast<intptr_t>(&good), 0, "c1"), 0);
    ASSERT_GE(task_create(connect_once, 4096, reinterpret_cast<intptr_t>(&refused), 0, "c2"), 0);
    ASSERT_TRUE(pump_until([&] { return good.done && refused.done; }));
    EXPECT_EQ(good.result, 1);
    EXPECT_EQ(refused.result, 0);
    close(l);
}

// The bound is the highest descriptor in either set plus one, or 0 when both are empty, as select
// wants it. With 5 read and 9 written it is 10; clearing 9 brings it down to 5 + 1 = 6. Setting -1
// changes nothing.
TEST_F(NetTest, DescriptorSetsTrackTheBound) {
    NetDispatcher* d = net_dispatcher();
    EXPECT_EQ(d->fd_bound, 0);
    set_readfds(d, 5);
    set_writefds(d, 9);
    EXPECT_EQ(d->fd_bound, 10);
    clr_writefds(d, 9);
    EXPECT_EQ(d->fd_bound, 6);
    set_writefds(d, 5);
    clr_readfds(d, 5);
    EXPECT_EQ(d->fd_bound, 6); // still in the write set
    clr_writefds(d, 5);
    EXPECT_EQ(d->fd_bound, 0);
    set_readfds(d, -1);
    EXPECT_EQ(d->fd_bound, 0);
}

// An fd_set holds descriptors 0 to FD_SETSIZE - 1, that is up to 1023 on Linux, and setting a bit
// beyond would write outside it. A refused set returns 0 and leaves the bound alone; the message
// names _Kernel_ since no task is running.
TEST_F(NetTest, DescriptorsOutsideTheSetAreRefused) {
    NetDispatcher* d = net_dispatcher();
    testing::internal::CaptureStderr();
    EXPECT_EQ(set_readfds(d, FD_SETSIZE), 0);
    EXPECT_EQ(set_writefds(d, FD_SETSIZE + 100), 0);
    clr_readfds(d, -3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(d->fd_bound, 0);
    EXPECT_NE(err.find("set_readfds(1024)"), std::string::npos) << err;
    EXPECT_NE(err.find("clr_readfds(-3) illegal call?! (_Kernel_)"), std::string::npos) << err;
}

TEST_F(NetTest, ConnectionStatusListsSockets) {
    auto* s = new Socket;
    s->fd = 7;
    s->port = 515;
    s->family = AF_INET;
    s->type = SOCK_STREAM;
    s->listening = 1;
    sock_set_peer_ipv4(s, htonl(0xC0000201), 1234);
    dispatcher_add_socket(net_dispatcher(), s);
    set_readfds(net_dispatcher(), 7);
    char page[4096];
    int n = conn_status_page(net_dispatcher(), page, sizeof page, 2);
    std::string text(page, n);
    EXPECT_EQ(text.rfind("<HR><H3>Connection Status</H3>\n<TABLE", 0), 0u);
    EXPECT_NE(text.find("<TR><TH WIDTH=100><TH WIDTH=50>"), std::string::npos);
    // The descriptor's cell shows "r-" because 7 was put in the read set but not in the write set.
    EXPECT_NE(text.find("<td>515</td><td>2</td><td>1</td><td>7 r-</td>"), std::string::npos)
        << text;
    EXPECT_NE(text.find("<td>192.0.2.1</td>"), std::string::npos);
    EXPECT_NE(text.find("<td>0 / 1</td><td align=left>_Kernel_ (-1)</td>"), std::string::npos);
    // With 0 as the last argument the page is left out and its length is 0.
    EXPECT_EQ(conn_status_page(net_dispatcher(), page, sizeof page, 0), 0);
    clr_readfds(net_dispatcher(), 7);
    // Descriptor 7 was never opened here and may belong to something else in the process, so it is
    // taken out of the Socket before the delete.
    s->fd = -1; // not a real descriptor
    sock_delete(s);
}

} // namespace
