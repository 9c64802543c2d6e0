// Task "update" against scripted HTTP and FTP servers on loopback: the exact requests, split
// reply headers, 404, proxy, the FTP dialogue and its data connection.
#include "firmware/flash_fixture.h"

#include "io/resolver.h"
#include "update/update.h"
#include "update/update_reply.h"

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

using namespace flash_test;

namespace {

// Each accepted case lists the parts expected; a refused one is checked for the return value
// alone.
TEST(UpdateUrl, ParsesSchemeHostPortAndPath) {
    struct Case {
        const char* text;
        int ok;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
    };
    // The scheme is stored in lower case with its colon, the path without its leading slash, and a
    // missing port becomes 80 or 21 by scheme. Ports 0 and 99999 are refused, as is a port with a
    // letter in it. Blanks and line ends are refused too, because the text later becomes part of a
    // request line.
    const Case cases[] = {
        {"http://192.0.2.2/fw/image.bin", 1, "http:", "192.0.2.2", 80, "fw/image.bin"},
        {"http://192.0.2.2:8080/x", 1, "http:", "192.0.2.2", 8080, "x"},
        {"http://updates.example", 1, "http:", "updates.example", 80, ""},
        {"http://updates.example:81", 1, "http:", "updates.example", 81, ""},
        {"ftp://192.0.2.2/pub/fw.bin", 1, "ftp:", "192.0.2.2", 21, "pub/fw.bin"},
        {"HTTP://h/p", 1, "http:", "h", 80, "p"},
        // The device lists addresses zero-padded: such a host is sent in its plain form.
        {"http://192.000.002.002:8080/x", 1, "http:", "192.0.2.2", 8080, "x"},
        {"ftp://198.051.100.007/fw", 1, "ftp:", "198.51.100.7", 21, "fw"},
        {"", 0, "", "", 0, ""},
        {"https://h/p", 0, "", "", 0, ""},
        {"http:///p", 0, "", "", 0, ""},
        {"http://h:0/p", 0, "", "", 0, ""},
        {"http://h:99999/p", 0, "", "", 0, ""},
        {"http://h:8x/p", 0, "", "", 0, ""},
        {"http://h/p\r\nX-Injected: 1", 0, "", "", 0, ""},
        {"http://h/a b", 0, "", "", 0, ""},
    };
    for (const Case& c : cases) {
        UpdateUrl url;
        ASSERT_EQ(update_url_parse(c.text, &url), c.ok) << c.text;
        // After a refusal the contents of `url` are not looked at.
        if (!c.ok) continue;
        EXPECT_STREQ(url.scheme, c.scheme) << c.text;
        EXPECT_STREQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_STREQ(url.path, c.path) << c.text;
    }
}

// The parser is given everything received so far and answers with one of three states: read more,
// header complete, or refuse. It can refuse as soon as the status line is known to be wrong,
// without waiting for the blank line.
TEST(UpdateReply, HttpHeaderStates) {
    struct Case {
        const char* what;
        std::string bytes;
        int state;
        size_t body;
    };
    // The status line alone is 17 bytes, so this text is 17 bytes longer than the limit and has no
    // blank line. Cut to the limit less 4 and ended with CR LF CR LF, it becomes a header of
    // exactly the limit, the longest one accepted.
    const std::string long_header = "HTTP/1.1 200 OK\r\n" + std::string(UPDATE_HEADER_LIMIT, 'x');
    // `body` is the offset of the first byte after the blank line: 17 bytes of status line and 2
    // more give 19, and the extra "A: b" line of 6 bytes makes it 25.
    const Case cases[] = {
        {"nothing yet", "", UPDATE_HEADER_MORE, 0},
        {"status line cut", "HTTP/1.1 2", UPDATE_HEADER_MORE, 0},
        {"status without end", "HTTP/1.0 200 OK\r\nServer: x\r\n", UPDATE_HEADER_MORE, 0},
        {"whole header", "HTTP/1.0 200 OK\r\n\r\n", UPDATE_HEADER_DONE, 19},
        {"header and body", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nTQPR", UPDATE_HEADER_DONE, 25},
        {"404", "HTTP/1.1 404 Not Found\r\n\r\n", UPDATE_HEADER_REFUSED, 0},
        {"other protocol", "HTTP/2.0 200 OK\r\n\r\n", UPDATE_HEADER_REFUSED, 0},
        {"404 before the end", "HTTP/1.0 404", UPDATE_HEADER_REFUSED, 0},
        {"blank line before a status", "\r\n\r\n", UPDATE_HEADER_REFUSED, 0},
        {"no end within the limit", long_header, UPDATE_HEADER_REFUSED, 0},
        {"end just within the limit", long_header.substr(0, UPDATE_HEADER_LIMIT - 4) + "\r\n\r\n",
         UPDATE_HEADER_DONE, UPDATE_HEADER_LIMIT},
    };
    for (const Case& c : cases) {
        size_t body = 0;
        EXPECT_EQ(update_http_header(c.bytes.data(), c.bytes.size(), &body), c.state) << c.what;
        // The offset has a meaning only for a complete header.
        if (c.state == UPDATE_HEADER_DONE) {
            EXPECT_EQ(body, c.body) << c.what;
        }
    }
}

// The last two of the six numbers are the high and low byte of the port: 195 and 80 give 195 * 256
// + 80 = 50000.
TEST(UpdateReply, PasvPort) {
    // Each port number must lie in 0 to 255 and the port itself must not be 0. The 20-digit number
    // checks that a value too large for an integer is refused and does not wrap into range.
    const std::pair<const char*, int> cases[] = {
        {"227 Entering Passive Mode (192,0,2,99,195,80)\r\n", 195 * 256 + 80},
        {"227 =(10,0,0,1,0,21)", 21},
        {"227 ( 10, 0, 0, 1, 4, 1)", 1025},
        {"227 (10,0,0,1,4,1", 1025}, // the closing parenthesis is not needed
        {"227 Passive 1,2,3", -1},
        {"227 (10,0,0,1,256,1)", -1},
        {"227 (10,0,0,1,0,0)", -1},
        {"227 (10,0,0,1,-1,5)", -1},
        {"227 (10,0,0,1,99999999999999999999,5)", -1},
        {"227 (10,0,0,1,4)", -1},
        {"227 (10,0,0,1,4,)", -1},
        {"227 (", -1},
    };
    for (const auto& [reply, port] : cases)
        EXPECT_EQ(update_pasv_port(reply, strlen(reply)), port) << reply;
    // Only the bytes given count: a reply cut before its numbers end is unreadable.
    const char* whole = "227 (10,0,0,1,4,1)";
    // The first 15 bytes end after the 4, so the sixth number is missing, although it stands in
    // memory right behind them.
    EXPECT_EQ(update_pasv_port(whole, 15), -1);
}

// Opens a loopback listener on a port chosen by the kernel, so that test runs side by side do not
// collide. Returns -1 when bind or listen fails, and then `port` is not written.
int listener(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // sin_port stays 0 from the initialiser, which asks the kernel for a free port.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) return -1;
    // Reads back the address to learn which port was given.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    // On a listening socket the receive timeout also bounds accept, so a server thread whose
    // client never comes ends after 5 seconds and can be joined.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Gives the accepted connection a 5 second receive timeout too, so that a silent client cannot
// hold read_until, and with it the join of the server thread, for ever.
int accept_one(int fd) {
    int c = accept(fd, nullptr, nullptr);
    if (c >= 0) {
        timeval tv{5, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    return c;
}

void send_all(int fd, const std::string& s) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the whole test program. An empty string sends nothing.
    send(fd, s.data(), s.size(), MSG_NOSIGNAL);
}

// Reads until `end` has arrived (or the peer stops); returns what came.
std::string read_until(int fd, const std::string& end) {
    // Reads one byte at a time, so that nothing behind `end` is taken from the socket and the next
    // call starts at the next line.
    std::string got;
    char c;
    // The length is compared first because `got.size() - end.size()` would wrap while less than
    // `end` has come. The cap of 65536 bytes stops a peer that never sends `end`.
    while (got.size() < 65536 && (got.size() < end.size() ||
                                  got.compare(got.size() - end.size(), end.size(), end) != 0)) {
        // A close, an error and the timeout all end the loop alike; the caller sees a text without
        // `end`, or an empty one.
        if (recv(fd, &c, 1, 0) != 1) break;
        got += c;
    }
    return got;
}

// Runs the update task in the test's own process against a server on another thread. A test sets
// the URL, starts a server, runs the task to its end and then looks at what the server recorded
// and what was written to flash.
class UpdateTask : public FlashTest {
  protected:
    // g_params points into these arrays, so a test changes a setting by rewriting the array and
    // the pointers stay valid until TearDown.
    char url_[300] = {};
    char proxy_url_[300] = {};
    // The task uses this name in the FTP password.
    char sys_name_[64] = "NP1U";
    std::thread server_;

    void SetUp() override {
        // The base fixture goes first, and the update settings are laid over the state it
        // prepares.
        FlashTest::SetUp();
        g_params.dyn_update = 1;
        // Updates go directly to the server unless a test switches the proxy on.
        g_params.dyn_proxy = 0;
        g_params.ip_dhcp = 0;
        g_params.ip_bootp = 0;
        g_params.dyn_update_url = url_;
        g_params.dyn_proxy_url = proxy_url_;
        g_params.sys_name = sys_name_;
    }
    void TearDown() override {
        // Destroying a std::thread that is still joinable ends the program, so the thread is
        // joined here as well, for a test that left run_update early.
        if (server_.joinable()) server_.join();
        g_params.dyn_update_url = nullptr;
        g_params.dyn_proxy_url = nullptr;
        g_params.sys_name = nullptr;
        FlashTest::TearDown();
    }
    void set_url(const std::string& u) { snprintf(url_, sizeof url_, "%s", u.c_str()); }
    // Runs task "update" until it has ended (and the flash task after it).
    void run_update() {
        // A failed ASSERT leaves only this function; the calling test goes on with its own checks.
        ASSERT_GE(task_create(update_task, 2048, 0, 0, "update"), 0);
        EXPECT_TRUE(pump_until([] { return task_find("update") < 0; }, 15000));
        EXPECT_TRUE(pump_until([] { return task_find("Flash Gordan") < 0; }, 15000));
        // Once the server thread is joined, its records are complete and the server object may go
        // out of scope.
        if (server_.joinable()) server_.join();
    }
    // Runs the update while `serve` answers on a thread of its own; the listener `server_fd` is
    // shut once `finished` holds, so no second connection is taken. Standard error is dropped.
    void run_update_serving(std::function<void()> serve, int server_fd,
                            const std::function<bool()>& finished) {
        // Three threads work together here: this one drives the task, server_ answers, and
        // `stopper` watches for the end. run_update joins server_, and the stopper is joined
        // below, so the objects captured by reference outlive both.
        server_ = std::thread(std::move(serve));
        std::thread stopper([&] {
            while (!finished())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Shutting the listener wakes a server thread waiting in its second accept, which then
            // fails at once instead of after its 5 second timeout.
            shutdown(server_fd, SHUT_RDWR);
        });
        testing::internal::CaptureStderr();
        run_update();
        // `finished` has to become true in the end, since the stopper loops until it does.
        stopper.join();
        testing::internal::GetCapturedStderr();
    }
};

// An HTTP server for one or more connections: records each request, answers with `reply`
// sent in the given pieces (a short pause between them makes them separate reads).
struct HttpServer {
    int fd = -1;
    uint16_t port = 0;
    std::vector<std::string> requests;
    HttpServer() { fd = listener(&port); }
    ~HttpServer() { close(fd); }
    // Serves one connection, then waits for another, so that a retry by the task shows up as a
    // second entry in `requests`.
    void serve(std::vector<std::string> pieces) {
        int c = accept_one(fd);
        if (c < 0) return;
        // The requests are GETs without a body, so the blank line is their end.
        requests.push_back(read_until(c, "\r\n\r\n"));
        // An empty piece sends nothing and only makes the pause before the next one longer.
        for (const std::string& p : pieces) {
            send_all(c, p);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        // Closing marks the end of the body, as the image replies carry no Content-Length.
        close(c);
        int extra = accept_one(fd); // a second request would show here (none is expected)
        if (extra >= 0) {
            requests.push_back(read_until(extra, "\r\n\r\n"));
            close(extra);
        }
    }
};

// The first piece ends before the blank line, and the second brings that line together with the
// first 1000 image bytes. The task must keep its header state between reads and pass on the body
// bytes that came with the header.
TEST_F(UpdateTask, HttpImageWithReplyHeaderSplitAcrossReads) {
    HttpServer http;
    const std::string image = image_for(data_bytes(30000));
    set_url("http://127.0.0.1:" + std::to_string(http.port) + "/fw/image.bin");
    // The listener's second accept is shut once the first exchange is done.
    run_update_serving(
        [&] {
            http.serve({"HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n",
                        "\r\n" + image.substr(0, 1000), "", image.substr(1000)});
        },
        http.fd,
        [&] {
            // Neither task exists before the run starts, so their absence alone would hold too
            // early. The pending shutdown shows that the write has really happened.
            return task_find("update") < 0 && task_find("Flash Gordan") < 0 && shutdown_pending();
        });
    ASSERT_EQ(http.requests.size(), 1u);
    // The whole request is compared, so an added header line would fail here. The Host line
    // carries the port, which is not 80.
    EXPECT_EQ(http.requests[0], "GET /fw/image.bin HTTP/1.0\r\nHost: 127.0.0.1:" +
                                    std::to_string(http.port) + "\r\n\r\n");
    EXPECT_TRUE(pump_until([] { return !exits.empty(); }));
    EXPECT_EQ(exits, std::vector<int>{2}); // the end after a firmware write
    // On the partition the image begins after 4 other bytes.
    EXPECT_EQ(read_file("/dev/mtdblock1").substr(4), image);
}

// A host name goes through the resolver added; without one the task ends at once.
TEST_F(UpdateTask, HostNameThroughTheResolver) {
    HttpServer http;
    const std::string image = image_for(data_bytes(2000));
    set_url("http://fw.example:" + std::to_string(http.port) + "/image.bin");
    testing::internal::CaptureStderr();
    // No server thread runs here and no resolver is registered yet, so the name cannot be turned
    // into an address and nothing may be written.
    run_update();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(exists("/dev/mtdblock1"));
    EXPECT_FALSE(shutdown_pending());

    Resolver resolver;
    resolver.resolve = [](const char* name, uint8_t v4[4], bool*) {
        if (strcmp(name, "fw.example") != 0) return -1;
        memcpy(v4, "\x7f\x00\x00\x01", 4);
        return 0;
    };
    resolver_add(&resolver);
    run_update_serving([&] { http.serve({"HTTP/1.0 200 OK\r\n\r\n" + image}); }, http.fd,
                       [&] {
                           return task_find("update") < 0 && task_find("Flash Gordan") < 0 &&
                                  shutdown_pending();
                       });
    // The resolver is a local registered by its address, so it is taken out before the ASSERT
    // below, which could return from the test and leave a dangling pointer.
    resolver_remove(&resolver);
    ASSERT_EQ(http.requests.size(), 1u);
    // The Host line keeps the name from the URL, not the address it resolved to.
    EXPECT_EQ(http.requests[0], "GET /image.bin HTTP/1.0\r\nHost: fw.example:" +
                                    std::to_string(http.port) + "\r\n\r\n");
    EXPECT_EQ(read_file("/dev/mtdblock1").substr(4), image);
}

// `expected` is compared with the start of the request only; the Host line after it varies with
// the port.
struct HttpCase {
    const char* what;
    const char* path;     // appended to the URL
    const char* expected; // request line
    std::string reply;
};

TEST_F(UpdateTask, HttpRefusalsAndRequestLines) {
    // The first two are refused by their HTTP status. The third has a good header and fails later,
    // on the magic of the image, so it also shows that a bad image leaves the flash alone.
    const HttpCase cases[] = {
        {"404", "/missing.bin", "GET /missing.bin HTTP/1.0\r\n",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"},
        {"no path asks for /", "", "GET / HTTP/1.0\r\n", "HTTP/1.0 500 Oops\r\n\r\n"},
        {"refused image", "/bad.bin", "GET /bad.bin HTTP/1.0\r\n",
         "HTTP/1.0 200 OK\r\n\r\n" + image_for(data_bytes(100), ImageSpec{.magic = "ZZZZ"})},
    };
    for (const HttpCase& c : cases) {
        // A new server for each case gives an empty request list and a new port.
        HttpServer http;
        set_url("http://127.0.0.1:" + std::to_string(http.port) + c.path);
        // The recorded request keeps this from holding before the task has started; no shutdown is
        // awaited, because a refused update causes none.
        run_update_serving([&] { http.serve({c.reply}); }, http.fd,
                           [&] { return !http.requests.empty() && task_find("update") < 0; });
        ASSERT_EQ(http.requests.size(), 1u) << c.what; // one request, no retry
        // rfind with position 0 can match only at the start, so this is a test for the prefix.
        EXPECT_EQ(http.requests[0].rfind(c.expected, 0), 0u) << c.what << ": " << http.requests[0];
        EXPECT_FALSE(exists("/dev/mtdblock1")) << c.what;
        EXPECT_EQ(partition_mode(), 0) << c.what;
        EXPECT_FALSE(shutdown_pending()) << c.what;
    }
}

// No resolver is registered, so updates.example cannot be looked up: the test passes only if the
// task connects to the proxy and leaves the name to it.
TEST_F(UpdateTask, ProxyGetsTheAbsoluteUri) {
    HttpServer proxy;
    g_params.dyn_proxy = 1;
    snprintf(proxy_url_, sizeof proxy_url_, "http://127.0.0.1:%d", proxy.port);
    set_url("http://updates.example:8080/fw/image.bin");
    const std::string image = image_for(data_bytes(5000));
    run_update_serving([&] { proxy.serve({"HTTP/1.1 200 OK\r\n\r\n" + image}); }, proxy.fd,
                       [&] {
                           return !proxy.requests.empty() && task_find("update") < 0 &&
                                  task_find("Flash Gordan") < 0;
                       });
    ASSERT_EQ(proxy.requests.size(), 1u);
    // The request line holds the full URL for the proxy, and Host names the target server with its
    // port, not the proxy.
    EXPECT_EQ(proxy.requests[0], "GET http://updates.example:8080/fw/image.bin HTTP/1.0\r\n"
                                 "Host: updates.example:8080\r\n\r\n");
    EXPECT_EQ(read_file("/dev/mtdblock1").substr(4), image);
}

// A scripted FTP server: the dialogue it saw, one line per command.
struct FtpServer {
    int fd = -1;
    uint16_t port = 0;
    int data_fd = -1;
    uint16_t data_port = 0;
    // Lines are kept with their CR LF, so the tests also check how each command ends.
    std::vector<std::string> seen;
    std::string user_reply = "331 Password please\r\n";
    std::string type_reply = "200 Binary\r\n";
    std::string pasv_reply; // default: a foreign address with the data port
    std::string image;
    // Both listeners are open from the start, so a data connection made before RETR is handled
    // waits in the backlog and is not refused.
    FtpServer() {
        fd = listener(&port);
        data_fd = listener(&data_port);
    }
    ~FtpServer() {
        close(fd);
        close(data_fd);
    }
    // Serves a single control connection, choosing the answer by the first four characters of each
    // line. It ends on QUIT or when the client stops sending.
    void serve() {
        int c = accept_one(fd);
        if (c < 0) return;
        send_all(c, "220 Scripted FTP\r\n");
        for (;;) {
            std::string line = read_until(c, "\r\n");
            // Empty means that the client closed, or that it sent nothing for 5 seconds.
            if (line.empty()) break;
            seen.push_back(line);
            std::string cmd = line.substr(0, 4);
            if (cmd == "USER") {
                send_all(c, user_reply);
            } else if (cmd == "PASS") {
                send_all(c, "230 Logged in\r\n");
            } else if (cmd == "TYPE") {
                send_all(c, type_reply);
            } else if (cmd == "PASV") {
                char text[128];
                // The port is split into high and low byte: 50000 is sent as 195,80. The address
                // is one from the range reserved for documentation, so a client that followed it
                // would get no image.
                snprintf(text, sizeof text, "227 Entering Passive Mode (192,0,2,99,%d,%d)\r\n",
                         data_port >> 8, data_port & 0xFF);
                send_all(c, pasv_reply.empty() ? text : pasv_reply);
            } else if (cmd == "RETR") {
                // The order follows FTP: 150 on the control connection, the file on the data
                // connection, whose close marks the end of the file, and then 226.
                send_all(c, "150 Opening BINARY connection\r\n");
                int d = accept_one(data_fd);
                if (d >= 0) {
                    send_all(d, image);
                    close(d);
                }
                // The pause lets the end of the data arrive before the 226.
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                send_all(c, "226 Transfer complete\r\n");
            } else if (cmd == "QUIT") {
                send_all(c, "221 Bye\r\n");
                break;
            } else {
                send_all(c, "500 ?\r\n");
            }
        }
        close(c);
    }
};

TEST_F(UpdateTask, FtpDialogueAndDataConnectionToTheControlPeer) {
    FtpServer ftp;
    ftp.image = image_for(data_bytes(20000));
    set_url("ftp://127.0.0.1:" + std::to_string(ftp.port) + "/pub/fw.bin");
    // The FTP server takes one connection and leaves at QUIT, so no stopper thread is needed;
    // run_update joins this one.
    server_ = std::thread([&] { ftp.serve(); });
    testing::internal::CaptureStderr();
    run_update();
    testing::internal::GetCapturedStderr();
    // The PASV reply named 192.0.2.99; the image still came from the control peer.
    const std::vector<std::string> expected = {
        "USER anonymous\r\n",  "PASS NP1U@printserver.invalid\r\n",
        "TYPE I\r\n",          "PASV\r\n",
        "RETR pub/fw.bin\r\n", "QUIT\r\n"};
    // Comparing the full list fixes the order and shows that no other command was sent. The
    // password is built from the system name, and RETR gets the path without its leading slash.
    EXPECT_EQ(ftp.seen, expected);
    EXPECT_TRUE(pump_until([] { return !exits.empty(); }));
    EXPECT_EQ(exits, std::vector<int>{2}); // the end after a firmware write
    EXPECT_EQ(read_file("/dev/mtdblock1").substr(4), ftp.image);
}

// A reply line of only a code is a whole reply: the dialogue goes on at once.
TEST_F(UpdateTask, FtpReplyOfOnlyACode) {
    FtpServer ftp;
    // There is neither a blank nor text behind the code. A reader that waits for one of them would
    // stall here and never send PASV.
    ftp.type_reply = "200\r\n";
    ftp.image = image_for(data_bytes(5000));
    set_url("ftp://127.0.0.1:" + std::to_string(ftp.port) + "/fw.bin");
    server_ = std::thread([&] { ftp.serve(); });
    testing::internal::CaptureStderr();
    run_update();
    testing::internal::GetCapturedStderr();
    ASSERT_GE(ftp.seen.size(), 4u);
    // Entries 0 to 2 are USER, PASS and TYPE, so index 3 is the first command after the short
    // reply.
    EXPECT_EQ(ftp.seen[3], "PASV\r\n");
    EXPECT_EQ(read_file("/dev/mtdblock1").substr(4), ftp.image);
}

// A server that refuses the connection ends the task with nothing sent or written.
TEST_F(UpdateTask, RefusedConnectionEndsTheTask) {
    // The listener serves only to find a free port number.
    uint16_t port = 0;
    int fd = listener(&port);
    ASSERT_GE(fd, 0);
    close(fd); // nothing listens there any more
    for (const char* scheme : {"http", "ftp"}) {
        set_url(std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/fw.bin");
        run_update();
        EXPECT_FALSE(exists("/dev/mtdblock1")) << scheme;
        // The state must be back at idle, also because the second scheme starts from what the
        // first one left.
        EXPECT_EQ(g_update_state, UPDATE_IDLE) << scheme;
        EXPECT_FALSE(shutdown_pending()) << scheme;
    }
}

// None of these dialogues reaches RETR, and none ends with QUIT: the task just closes the
// connection.
TEST_F(UpdateTask, FtpDialogueEndsEarly) {
    struct Case {
        const char* what;
        const char* sys_name;
        std::string user_reply;
        std::string pasv_reply;
        std::vector<std::string> expected;
    };
    // In the first case 230 means already logged in, so PASS is skipped, and the bad 227 then ends
    // the run. In the second the name would split PASS into two commands, so nothing is sent after
    // USER. An empty `pasv_reply` selects the server's default reply, which that case never gets
    // to.
    const Case cases[] = {
        {"230 to USER gets no PASS",
         "NP1U",
         "230 Welcome\r\n",
         "227 no address\r\n",
         {"USER anonymous\r\n", "TYPE I\r\n", "PASV\r\n"}},
        {"CR LF in the password",
         "NP1U\r\nDELE x",
         "331 Password please\r\n",
         "",
         {"USER anonymous\r\n"}},
        {"PASV reply without (",
         "NP1U",
         "331 Password please\r\n",
         "227 Passive 1,2,3\r\n",
         {"USER anonymous\r\n", "PASS NP1U@printserver.invalid\r\n", "TYPE I\r\n", "PASV\r\n"}},
    };
    for (const Case& c : cases) {
        FtpServer ftp;
        ftp.user_reply = c.user_reply;
        ftp.pasv_reply = c.pasv_reply;
        // Rewrites the array that g_params.sys_name already points to.
        snprintf(sys_name_, sizeof sys_name_, "%s", c.sys_name);
        set_url("ftp://127.0.0.1:" + std::to_string(ftp.port) + "/fw.bin");
        server_ = std::thread([&] { ftp.serve(); });
        // Also joins the server thread, so `ftp` can be read below and destroyed at the end of the
        // round.
        run_update();
        EXPECT_EQ(ftp.seen, c.expected) << c.what;
        EXPECT_FALSE(exists("/dev/mtdblock1")) << c.what;
    }
}

} // namespace
