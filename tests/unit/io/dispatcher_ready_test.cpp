// Which descriptors a dispatcher pass reports: what is ready, a number reused by a new file,
// and files that are always ready; and that the epoll entry changes only with the interest.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "io/dispatcher.h"
#include "io/dispatcher_entries.h"
#include "net_fixture.h"

// Calls that changed an epoll set: this binary's epoll_ctl counts each call and passes it on to
// the kernel.
namespace {
uint32_t g_epoll_changes = 0;
}
extern "C" int epoll_ctl(int epfd, int op, int fd, epoll_event* event) {
    g_epoll_changes++;
    return static_cast<int>(syscall(SYS_epoll_ctl, epfd, op, fd, event));
}

namespace {

struct Heard {
    int readable = 0;
    int writable = 0;
};

void note(int, int readable, void* data) {
    auto* heard = static_cast<Heard*>(data);
    (readable ? heard->readable : heard->writable)++;
}

// A socket record that calls back instead of waking a task.
struct Watched {
    Socket socket;
    Heard heard;

    explicit Watched(int fd) {
        socket.fd = fd;
        socket.callback = note;
        socket.callback_data = &heard;
        dispatcher_add_socket(net_dispatcher(), &socket);
    }
    ~Watched() { dispatcher_remove_socket(net_dispatcher(), &socket); }
};

class DispatcherReady : public NetTest {};

TEST_F(DispatcherReady, OnlyWhatIsReadyIsReported) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Watched reader(p[0]);
    NetDispatcher* d = net_dispatcher();
    set_readfds(d, p[0]);
    dispatcher_poll(d, 0);
    EXPECT_EQ(reader.heard.readable, 0);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    dispatcher_poll(d, 100);
    EXPECT_EQ(reader.heard.readable, 1);
    clr_readfds(d, p[0]);
    dispatcher_poll(d, 0); // still readable, but no longer asked for
    EXPECT_EQ(reader.heard.readable, 1);
    close(p[0]);
    close(p[1]);
}

// Puts another pipe's read end at `number` (closed before); returns the write end.
int pipe_at(int number) {
    int q[2];
    if (pipe(q) != 0) return -1;
    if (q[0] != number) {
        if (dup2(q[0], number) != number) return -1;
        close(q[0]);
    }
    return q[1];
}

TEST_F(DispatcherReady, ANumberReusedByANewFileIsWatchedAnew) {
    NetDispatcher* d = net_dispatcher();
    // The file goes (dropped by its owner as sockets are) and another takes its number before
    // the next pass, or after it: either way the new file is watched.
    for (bool pass_between : {false, true}) {
        SCOPED_TRACE(pass_between ? "a pass between" : "no pass between");
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        set_readfds(d, p[0]);
        dispatcher_poll(d, 0);
        int number = p[0];
        clr_readfds(d, number);
        if (pass_between) dispatcher_poll(d, 0);
        dispatcher_forget_fd(d, number);
        close(p[0]);
        close(p[1]);
        int writer = pipe_at(number);
        ASSERT_GE(writer, 0);
        Watched reader(number);
        set_readfds(d, number);
        ASSERT_EQ(write(writer, "x", 1), 1);
        dispatcher_poll(d, 100);
        EXPECT_EQ(reader.heard.readable, 1);
        clr_readfds(d, number);
        close(number);
        close(writer);
    }
}

TEST_F(DispatcherReady, AClosedFileLeftOutOfTheSetsForAPassIsWatchedAnew) {
    // An owner that only clears its bits and closes: the pass in between drops the entry.
    NetDispatcher* d = net_dispatcher();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    set_readfds(d, p[0]);
    dispatcher_poll(d, 0);
    int number = p[0];
    clr_readfds(d, number);
    close(p[0]);
    close(p[1]);
    dispatcher_poll(d, 0);
    int writer = pipe_at(number);
    ASSERT_GE(writer, 0);
    Watched reader(number);
    set_readfds(d, number);
    ASSERT_EQ(write(writer, "x", 1), 1);
    dispatcher_poll(d, 100);
    EXPECT_EQ(reader.heard.readable, 1);
    clr_readfds(d, number);
    close(number);
    close(writer);
}

TEST_F(DispatcherReady, OnlyAChangeOfInterestBetweenPassesChangesTheEntry) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Watched end(p[1]);
    NetDispatcher* d = net_dispatcher();
    set_readfds(d, p[1]);
    dispatcher_poll(d, 0);
    uint32_t registered = g_epoll_changes;
    // A steady copy: the descriptor leaves a set and is put back (several times) between passes.
    for (int round = 0; round < 10; ++round) {
        set_writefds(d, p[1]);
        clr_writefds(d, p[1]);
        clr_readfds(d, p[1]);
        set_readfds(d, p[1]);
        set_readfds(d, p[1]);
        dispatcher_poll(d, 0);
    }
    EXPECT_EQ(g_epoll_changes, registered);
    set_writefds(d, p[1]); // a real change: one call, and the entry reports it
    dispatcher_poll(d, 100);
    EXPECT_EQ(g_epoll_changes, registered + 1);
    EXPECT_EQ(end.heard.writable, 1);
    clr_readfds(d, p[1]);
    clr_writefds(d, p[1]);
    dispatcher_poll(d, 0); // out of both sets: the entry goes
    EXPECT_EQ(g_epoll_changes, registered + 2);
    close(p[0]);
    close(p[1]);
}

TEST_F(DispatcherReady, APlainFileIsReadyOnEveryPass) {
    char path[] = "/tmp/dispatcher-ready-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    Watched file(fd);
    NetDispatcher* d = net_dispatcher();
    set_readfds(d, fd);
    dispatcher_poll(d, 1000); // would sleep a second if the file were waited on
    dispatcher_poll(d, 1000);
    EXPECT_EQ(file.heard.readable, 2);
    clr_readfds(d, fd);
    close(fd);
}

TEST_F(DispatcherReady, AWritableDescriptorIsReportedForWriting) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Watched writer(p[1]);
    NetDispatcher* d = net_dispatcher();
    set_writefds(d, p[1]);
    dispatcher_poll(d, 100);
    EXPECT_EQ(writer.heard.writable, 1);
    EXPECT_EQ(writer.heard.readable, 0);
    clr_writefds(d, p[1]);
    close(p[0]);
    close(p[1]);
}

} // namespace
