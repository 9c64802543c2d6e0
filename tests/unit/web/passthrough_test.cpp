// The "peripheral" pass-through against a fake port whose web channel is a socket pair: the
// printer's side sees the request as the client sent it, the client gets the printer's answer,
// and the relay ends cleanly when either side ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "codecs/http_names.h"
#include "io/dispatcher.h"
#include "io/net.h"
#include "net_reset.h"
#include "kernel_clock.h"
#include "loop_pass.h"
#include "params/params.h"
#include "printing/ports/ports.h"
#include "ui/ui.h"
#include "web/http_server.h"
#include "web/page_table.h"
#include "web/passthrough.h"

namespace {

// A port that offers its printer's web pages on a channel.
struct FakeWebPort {
    PeripheralIO io;
    // Starts as a copy of the base table. SetUp replaces six entries with the fakes and leaves the
    // base functions in the others.
    PortOps ops = g_base_port_ops;
    bool offers = true;
    bool open_fails = false;
    bool no_socket = false;
    // Created by fake_open and destroyed by fake_close; null while no channel is open. TearDown
    // relies on that to see whether a channel is left over.
    Socket* channel = nullptr;
    int printer = -1; // the printer's web server end of the channel
    int open_mode = 0;
    intptr_t open_arg = 0;
    // opened counts successful opens, while closed counts every call, so equal numbers at the end
    // of a request mean that no channel was left open.
    int opened = 0, closed = 0, syncs = 0;
};

// The fakes ignore the PeripheralIO they are given and find the port of the running test here.
// SetUp sets it and TearDown clears it.
FakeWebPort* g_port = nullptr;

int fake_offers(PeripheralIO*) {
    return g_port->offers ? 1 : 0;
}

int fake_open(PeripheralIO*, int mode, intptr_t arg) {
    // Mode and argument are noted before the failure check, so they are recorded for a refused
    // open too.
    g_port->open_mode = mode;
    g_port->open_arg = arg;
    if (g_port->open_fails) return -1;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    // The device's end must not block: the relay and the test share one thread of loop passes, and
    // a waiting read would stop both.
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    auto* s = new Socket;
    s->fd = sv[0];
    s->family = AF_UNIX;
    s->type = SOCK_STREAM;
    s->connected = 1;
    g_port->channel = s;
    g_port->printer = sv[1];
    g_port->opened += 1;
    // The other fakes ignore the handle, so nothing in them depends on this number. Failure is
    // reported as -1.
    return 7;
}

int fake_write(PeripheralIO*, int, Buffer* record, Ticks) {
    ssize_t n = send(g_port->channel->fd, record->data, static_cast<size_t>(record->length), 0);
    // The record is released after a complete send only. On a short or failed send the result is 0
    // and the record still belongs to the caller.
    if (n != record->length) return 0;
    buffer_release(record);
    return 1;
}

void fake_close(PeripheralIO*, int) {
    g_port->closed += 1;
    // A second close is counted but touches nothing. The socket is destroyed before its memory is
    // freed, and the pointer is cleared so that TearDown does not close it again.
    if (g_port->channel) {
        sock_destroy(g_port->channel);
        delete g_port->channel;
        g_port->channel = nullptr;
    }
}

int fake_control(PeripheralIO*, int, int code, intptr_t) {
    if (code == PCTL_SYNC) g_port->syncs += 1;
    return 0;
}

void* fake_channel_socket(PeripheralIO*, int) {
    // With no_socket set the channel is open but has no socket to relay on, which is a different
    // case from a failed open.
    return g_port->no_socket ? nullptr : g_port->channel;
}

class PassthroughTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The parameters are global, so they are saved here and put back in TearDown, whatever
        // password a test has set.
        saved_ = g_params;
        g_params.passwd = nullptr;
        g_params.access_control = 0;
        language_init();
        task_kernel_reset();
        net_reset();
        port_tables_init();
        http_module_init();
        port_.ops.offers_web_channel = fake_offers;
        port_.ops.open = fake_open;
        port_.ops.write = fake_write;
        port_.ops.close = fake_close;
        port_.ops.control = fake_control;
        port_.ops.channel_socket = fake_channel_socket;
        port_.io.ops = &port_.ops;
        port_.io.kind = PORT_KIND_USB;
        g_port = &port_;
        // Index 1 is the second port, which the URLs of these tests reach as /peripheral2.
        port_set_active(1, &port_.io);
    }
    void TearDown() override {
        // The server task still uses the port and its sockets, so it gets the chance to finish
        // before the kernel and the tables under it are reset.
        pump_until([] { return task_find("httpd") < 0; });
        task_kernel_reset();
        port_tables_init();
        if (port_.channel) fake_close(&port_.io, 0); // off the dispatcher's list first
        net_reset();
        if (port_.printer >= 0) close(port_.printer);
        if (client_ >= 0) close(client_);
        // Cleared after fake_close, which reads the port through this pointer.
        g_port = nullptr;
        g_params = saved_;
    }

    static void pass() { loop_pass(); }
    static bool pump_until(const std::function<bool()>& done) {
        return run_passes_until(pass, done, 5000);
    }

    // A connection of the web server whose client end the test holds.
    void connect() {
        // sv[0] stays with the test as the client, and sv[1] becomes the server's socket. Both are
        // non-blocking, so neither side can hold up the loop passes.
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        fcntl(sv[0], F_SETFL, O_NONBLOCK);
        fcntl(sv[1], F_SETFL, O_NONBLOCK);
        auto* s = new Socket;
        s->fd = sv[1];
        s->family = AF_UNIX;
        s->type = SOCK_STREAM;
        s->connected = 1;
        dispatcher_add_socket(net_dispatcher(), s);
        client_ = sv[0];
        // The task receives the socket as its integer argument. From here on the test deals with
        // its own descriptor and keeps no pointer to the socket.
        ASSERT_GE(
            task_create(httpd_task, HTTP_TASK_STACK, reinterpret_cast<intptr_t>(s), 0, "httpd"), 0);
    }

    static bool readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

    // Appends what fd has now; false once it has ended.
    static bool take(int fd, std::string* into) {
        char buf[4096];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                into->append(buf, static_cast<size_t>(n));
                continue;
            }
            // recv gives 0 once the other side has closed and a negative value when there is
            // nothing to read yet. Data that arrived before the end has been appended in either
            // case.
            return n < 0;
        }
    }

    // Pumps until the printer side holds `bytes` bytes.
    std::string printer_reads(size_t bytes) {
        std::string got;
        // The printer's descriptor is -1 until the request has made the device open the channel,
        // so it is checked on every pass. If the bytes never come, the short text is returned and
        // the caller's comparison fails.
        pump_until([&] {
            if (port_.printer >= 0) take(port_.printer, &got);
            return got.size() >= bytes;
        });
        return got;
    }

    // Pumps until the client's connection is closed by the device; what it received.
    std::string client_until_closed() {
        std::string got;
        bool open = true;
        pump_until([&] {
            open = take(client_, &got);
            return !open;
        });
        EXPECT_FALSE(open) << "the device kept the connection open";
        close(client_); // the device drains the client's side until it closes too
        client_ = -1;
        return got;
    }

    FakeWebPort port_;
    int client_ = -1;
    ParamRecord saved_;
};

TEST(PassthroughPort, DigitSelectsPort) {
    struct Case {
        const char* path;
        int index;
    };
    // The digits 1 to 8 after "peripheral" give the index one lower, wherever the word stands in
    // the path. A missing digit, a letter, 0 and 9 all give port 0.
    const Case cases[] = {
        {"peripheral", 0},  {"peripheral1/x", 0}, {"peripheral2/index.htm", 1}, {"peripheral8", 7},
        {"peripheral9", 0}, {"peripheral0", 0},   {"a/peripheral3/b", 2},       {"peripheralX", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.index, passthrough_port_index(c.path)) << c.path;
}

TEST_F(PassthroughTest, RelaysRequestAndAnswerUntilPrinterEnds) {
    connect();
    const std::string request = "GET /peripheral2/status.htm?x=1 HTTP/1.0\r\nHost: dev\r\n\r\n";
    ASSERT_EQ(ssize_t(request.size()), send(client_, request.data(), request.size(), 0));
    EXPECT_EQ(request, printer_reads(request.size()));
    EXPECT_EQ(PASSTHROUGH_OPEN_MODE, port_.open_mode);
    EXPECT_EQ(PASSTHROUGH_CHANNEL, port_.open_arg);
    // One synchronising control call is expected for the whole request, however many passes the
    // relay takes.
    EXPECT_EQ(1, port_.syncs);

    // Data of the client after the head goes on to the printer.
    ASSERT_EQ(5, send(client_, "body!", 5, 0));
    EXPECT_EQ("body!", printer_reads(5));

    const std::string answer = "HTTP/1.0 200 OK\r\n\r\n<html>printer</html>";
    ASSERT_EQ(ssize_t(answer.size()), send(port_.printer, answer.data(), answer.size(), 0));
    std::string got;
    pump_until([&] {
        take(client_, &got);
        return got.size() >= answer.size();
    });
    EXPECT_EQ(answer, got);

    close(port_.printer); // the printer's server ends its answer
    port_.printer = -1;
    // The answer was already read above, so an empty result shows that the device adds nothing of
    // its own when it closes.
    EXPECT_EQ("", client_until_closed());
    EXPECT_TRUE(pump_until([&] { return port_.closed == 1 && task_find("httpd") < 0; }));
}

TEST_F(PassthroughTest, ClientLeavingEndsRelayAndFreesLockForNext) {
    connect();
    const std::string request = "GET /peripheral2/ HTTP/1.1\r\n\r\n";
    ASSERT_EQ(ssize_t(request.size()), send(client_, request.data(), request.size(), 0));
    EXPECT_EQ(request, printer_reads(request.size()));
    close(client_);
    client_ = -1;
    EXPECT_TRUE(pump_until([&] { return port_.closed == 1 && task_find("httpd") < 0; }));
    // The printer's side sees the end too.
    std::string rest;
    // take turns false when the device's end of the channel is gone, which is how a real printer
    // would notice it.
    EXPECT_TRUE(pump_until([&] { return !take(port_.printer, &rest); }));
    // The old end is closed and set to -1 before the next request, because fake_open overwrites
    // the descriptor and printer_reads would otherwise read from the finished channel.
    close(port_.printer);
    port_.printer = -1;

    // The relay lock was given back: a second request is relayed as well.
    connect();
    ASSERT_EQ(ssize_t(request.size()), send(client_, request.data(), request.size(), 0));
    EXPECT_EQ(request, printer_reads(request.size()));
    EXPECT_EQ(2, port_.opened);
    close(port_.printer);
    port_.printer = -1;
    EXPECT_EQ("", client_until_closed());
    EXPECT_TRUE(pump_until([&] { return port_.closed == 2 && task_find("httpd") < 0; }));
}

TEST_F(PassthroughTest, PortsWithoutWebChannelGiveNotFound) {
    struct Case {
        const char* name;
        bool offers, no_socket, on_port;
    };
    // The first row is refused without an open. The second opens the channel, finds no socket and
    // must close it again. In the third the port holds the placeholder.
    const Case cases[] = {{"no web channel", false, false, true},
                          {"channel without socket", true, true, true},
                          {"port without printer", true, false, false}};
    for (const Case& k : cases) {
        port_.offers = k.offers;
        port_.no_socket = k.no_socket;
        if (!k.on_port) port_set_active(1, port_placeholder());
        connect();
        const std::string request = "GET /peripheral2/ HTTP/1.0\r\n\r\n";
        ASSERT_EQ(ssize_t(request.size()), send(client_, request.data(), request.size(), 0));
        std::string got = client_until_closed();
        EXPECT_EQ(0u, got.find("HTTP/1.0 404")) << k.name << ": " << got;
        // The counters run on through the rows, so they are compared with each other and not with
        // fixed numbers.
        EXPECT_EQ(port_.opened, port_.closed) << k.name;
        EXPECT_TRUE(pump_until([] { return task_find("httpd") < 0; })) << k.name;
        if (port_.printer >= 0) close(port_.printer);
        port_.printer = -1;
        port_set_active(1, &port_.io);
    }
}

TEST_F(PassthroughTest, ChannelThatCannotOpenEndsWithoutAnswer) {
    port_.open_fails = true;
    connect();
    const std::string request = "GET /peripheral2/ HTTP/1.0\r\n\r\n";
    ASSERT_EQ(ssize_t(request.size()), send(client_, request.data(), request.size(), 0));
    // A failed open closes the connection without a single byte, unlike the 404 for a port that
    // has no web channel.
    EXPECT_EQ("", client_until_closed());
}

TEST_F(PassthroughTest, PasswordProtectedDeviceRelaysOnlyWithCredential) {
    // Static, because TearDown still pumps the server task while g_params points at this text.
    static char password[] = "secret";
    g_params.passwd = password;
    g_params.access_control = 1;
    connect();
    const std::string without = "GET /peripheral2/ HTTP/1.0\r\n\r\n";
    ASSERT_EQ(ssize_t(without.size()), send(client_, without.data(), without.size(), 0));
    std::string got = client_until_closed();
    EXPECT_EQ(0u, got.find("HTTP/1.0 404")) << got;
    // The refusal comes before the port is touched: the client sees the same 404 as for a missing
    // port and no channel is opened.
    EXPECT_EQ(0, port_.opened);
    EXPECT_TRUE(pump_until([] { return task_find("httpd") < 0; }));

    connect();
    // admin:secret
    const std::string with =
        "GET /peripheral2/ HTTP/1.0\r\nAuthorization: Basic YWRtaW46c2VjcmV0\r\n\r\n";
    ASSERT_EQ(ssize_t(with.size()), send(client_, with.data(), with.size(), 0));
    EXPECT_EQ(with, printer_reads(with.size()));
    close(port_.printer);
    port_.printer = -1;
    client_until_closed();
    EXPECT_TRUE(pump_until([] { return task_find("httpd") < 0; }));
}

} // namespace
