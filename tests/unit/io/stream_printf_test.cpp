// Formatted writes of several tasks at once: a task whose write has to wait still sends its own
// text, whatever other tasks print meanwhile.
#include "kernel_clock.h"
#include "net_fixture.h"

#include <cerrno>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One connection: the daemon's Socket and the peer's end.
struct Connection {
    int peer = -1;
    Socket* socket = nullptr;
    Stream st;

    bool open() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
        peer = sv[1];
        socket = socket_for(sv[0]);
        stream_attach(&st, socket, nullptr);
        return true;
    }
    // Fills the daemon's side until a write would wait; the bytes written.
    size_t fill() {
        const std::string filler(4096, 'x');
        size_t total = 0;
        for (;;) {
            ssize_t n = send(socket->fd, filler.data(), filler.size(), MSG_DONTWAIT);
            if (n <= 0) return total;
            total += static_cast<size_t>(n);
        }
    }
    // Reads what the peer has been sent so far.
    void drain(std::string* into) {
        char buf[8192];
        ssize_t n;
        while ((n = recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            into->append(buf, static_cast<size_t>(n));
    }
    ~Connection() {
        if (peer >= 0) close(peer);
        buffer_release(&st.chunk);
        sock_delete(socket);
    }
};

TEST_F(NetTest, WaitingPrintfSendsItsOwnText) {
    Connection a, b;
    ASSERT_TRUE(a.open());
    ASSERT_TRUE(b.open());
    size_t filled = a.fill();
    ASSERT_GT(filled, 0u);

    int result_a = 999, result_b = 999;
    std::function<void()> print_a = [&] { result_a = stream_printf(&a.st, "from %s\n", "A"); };
    std::function<void()> print_b = [&] { result_b = stream_printf(&b.st, "from %s\n", "B"); };
    int id_a = task_create_fn(&print_a, "printf_a");
    ASSERT_GE(id_a, 0);
    ASSERT_TRUE(pump_until([&] { return task_waits_for(id_a, TCP_OK) != 0; }));
    ASSERT_GE(task_create_fn(&print_b, "printf_b"), 0);
    ASSERT_TRUE(pump_until([&] { return result_b != 999; }));
    EXPECT_EQ(result_b, 7);
    EXPECT_EQ(result_a, 999); // still waiting for room

    std::string got_a;
    ASSERT_TRUE(pump_until([&] {
        a.drain(&got_a);
        return result_a != 999;
    }));
    a.drain(&got_a);
    EXPECT_EQ(result_a, 7);
    ASSERT_EQ(got_a.size(), filled + 7);
    EXPECT_EQ(got_a.substr(filled), "from A\n");
    std::string got_b;
    b.drain(&got_b);
    EXPECT_EQ(got_b, "from B\n");
}

TEST_F(NetTest, PrintfCutsLongTextsAt511Characters) {
    Connection c;
    ASSERT_TRUE(c.open());
    const std::string text(600, 'p');
    int result = 999;
    std::function<void()> print = [&] { result = stream_printf(&c.st, "%s", text.c_str()); };
    ASSERT_GE(task_create_fn(&print, "printf"), 0);
    ASSERT_TRUE(pump_until([&] { return result != 999; }));
    std::string got;
    c.drain(&got);
    EXPECT_EQ(result, 511);
    EXPECT_EQ(got, text.substr(0, 511));
}

} // namespace
