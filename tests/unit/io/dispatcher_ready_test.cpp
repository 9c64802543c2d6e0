// Which descriptors a dispatcher pass reports: what is ready, a number reused by a new file,
// and files that are always ready.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "io/dispatcher.h"
#include "net_fixture.h"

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

TEST_F(DispatcherReady, ANumberReusedByANewFileIsWatchedAnew) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    NetDispatcher* d = net_dispatcher();
    set_readfds(d, p[0]);
    dispatcher_poll(d, 0);
    // The file goes and another takes its number before the next pass; the bit never changed.
    int number = p[0];
    close(p[0]);
    close(p[1]);
    int q[2];
    ASSERT_EQ(pipe(q), 0);
    if (q[0] != number) {
        ASSERT_EQ(dup2(q[0], number), number);
        close(q[0]);
    }
    Watched reader(number);
    set_readfds(d, number);
    ASSERT_EQ(write(q[1], "x", 1), 1);
    dispatcher_poll(d, 100);
    EXPECT_EQ(reader.heard.readable, 1);
    clr_readfds(d, number);
    close(number);
    close(q[1]);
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
