// The host transport over a socket pair: gathered sends that the peer takes in pieces, a peer
// that stops reading, receives with and without a time limit, and serving a connection.
#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "usbsrv/host_transport.h"

namespace {

class Transport : public ::testing::Test {
  protected:
    void SetUp() override {
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        peer = sv[0];
        conn = host_conn_open(sv[1]);
        ASSERT_NE(conn, nullptr);
    }
    void TearDown() override {
        host_conn_free(conn);
        close(peer);
    }
    int peer = -1;
    HostConn* conn = nullptr;
};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(i * 131 + i / 251);
    return s;
}

TEST_F(Transport, GatheredSendArrivesWholeWhenThePeerReadsInPieces) {
    std::string head = pattern(24), body = pattern(1 << 20);
    std::string got;
    std::thread reader([&] {
        char buf[777]; // odd pieces: the send resumes inside both parts
        while (got.size() < head.size() + body.size()) {
            ssize_t n = recv(peer, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
    });
    iovec parts[2] = {{head.data(), head.size()}, {body.data(), body.size()}};
    EXPECT_EQ(ssize_t(head.size() + body.size()), host_send_iov(conn, parts, 2, 10000));
    reader.join();
    EXPECT_TRUE(got == head + body);
    EXPECT_FALSE(host_conn_failed(conn));
}

TEST_F(Transport, PeerThatStopsReadingFailsTheConnection) {
    std::string body = pattern(4 << 20);
    auto start = std::chrono::steady_clock::now();
    ssize_t sent = host_send(conn, body.data(), body.size(), 200);
    EXPECT_LT(sent, ssize_t(body.size()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(host_conn_failed(conn));
    // Every later send and serve fails at once.
    EXPECT_EQ(-1, host_send(conn, "x", 1, 10000));
    EXPECT_LT(host_serve(conn, 10000), 0);
}

TEST_F(Transport, ReceiveWithAndWithoutTimeLimit) {
    char buf[16];
    EXPECT_LT(host_receive(conn, buf, sizeof buf, 0), 0); // nothing there
    ASSERT_EQ(5, write(peer, "hello", 5));
    EXPECT_EQ(5, host_receive(conn, buf, sizeof buf, 0));
    ASSERT_EQ(3, write(peer, "abc", 3));
    std::thread rest([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)!write(peer, "defgh", 5);
    });
    EXPECT_EQ(8, host_receive(conn, buf, 8, 2000));
    rest.join();
    EXPECT_EQ(std::string(buf, 8), "abcdefgh");
    EXPECT_EQ(0, host_receive(conn, buf, 4, 100)); // time-out: nothing came
    shutdown(peer, SHUT_WR);
    EXPECT_EQ(0, host_receive(conn, buf, sizeof buf, 0)); // the peer closed
}

int g_served = 0;
int count_ready(HostConn* c) {
    char buf[64];
    g_served += int(host_receive(c, buf, sizeof buf, 0));
    return g_served >= 6 ? -1 : 0;
}

TEST_F(Transport, ServeRunsTheCallbackAndEndsOnItsFailure) {
    g_served = 0;
    host_set_data_ready(conn, count_ready);
    EXPECT_EQ(0, host_serve(conn, 20)); // nothing to do
    ASSERT_EQ(3, write(peer, "abc", 3));
    EXPECT_GT(host_serve(conn, 1000), 0);
    EXPECT_EQ(g_served, 3);
    ASSERT_EQ(3, write(peer, "def", 3));
    EXPECT_LT(host_serve(conn, 1000), 0);
    host_wake(conn); // a wake-up alone is served too
    g_served = 0;
    EXPECT_GT(host_serve(conn, 1000), 0);
}

} // namespace
