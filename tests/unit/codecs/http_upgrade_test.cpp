// Switching a connection to TLS by an OPTIONS request: the exact 101 answer on the plain
// connection, the answer to the OPTIONS request through the new session before the next
// request is read through it, and the refusals (a connection
// that already runs TLS, no TLS available, an Upgrade on another method).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "codecs/http_message.h"
#include "device_root.h"
#include "io/fake_source.h"

namespace {

const char* const ANSWER_101 = "HTTP/1.1 101 Switching Protocols\r\n"
                               "Connection: upgrade\r\n"
                               "Upgrade: TLS/1.2\r\n"
                               "\r\n";
// The OPTIONS request's own answer, the first thing the client reads through TLS.
const char* const ANSWER_OPTIONS = "HTTP/1.1 200 OK\r\n"
                                   "Content-Length: 0\r\n"
                                   "\r\n";
const char* const ANSWER_400 = "HTTP/1.1 400 Bad Request\r\n"
                               "Connection: close\r\n"
                               "Content-Length: 0\r\n"
                               "\r\n";

std::string g_tls_written; // what was written through any fake session

// A TLS session as the provider hands it out: scripted input, written bytes collected.
struct FakeTls {
    FakeSource source;
    explicit FakeTls(std::vector<std::string> chunks) : source(std::move(chunks)) {
        source.session.write = [](TlsSession*, const void* data, size_t n, int) {
            g_tls_written.append(static_cast<const char*>(data), n);
            return static_cast<int>(n);
        };
    }
};

FakeTls* g_next_session = nullptr; // what the provider hands out
int g_starts = 0;
int g_client = -1;
int g_variant = -1;

TlsSession* start_tls(Socket*, int client, int variant) {
    g_starts++;
    g_client = client;
    g_variant = variant;
    return g_next_session ? &g_next_session->source.session : nullptr;
}
TlsProvider g_provider{{}, start_tls};

struct RecordingMessage : HttpMessage {
    std::vector<std::string> paths;
    int on_request_uri(int, const char* path) override {
        paths.emplace_back(path);
        return 1;
    }
};

// A message on one end of a socket pair; the test is the client on the other end.
class HttpUpgradeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        http_names_init();
        ASSERT_TRUE(root_.make_root({"var/tmp"}));
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
        client_ = sv[1];
        auto* socket = new Socket;
        socket->fd = sv[0];
        socket->family = AF_UNIX;
        socket->type = SOCK_STREAM;
        ASSERT_TRUE(sock_set_nonblocking(socket));
        stream_attach(&m_.stream, socket, nullptr);
        g_next_session = nullptr;
        g_tls_written.clear();
        g_starts = 0;
        g_client = -1;
        g_variant = -1;
        tls_provider_add(&g_provider);
    }
    void TearDown() override {
        tls_provider_remove(&g_provider);
        m_.stream.tls = nullptr; // the fake sessions belong to the test
        stream_close(&m_.stream);
        if (client_ >= 0) close(client_);
    }
    // Sends the request and ends the client's side, so a read past it finds the end.
    void client_sends(const std::string& text) {
        ASSERT_EQ(static_cast<ssize_t>(text.size()), send(client_, text.data(), text.size(), 0));
        shutdown(client_, SHUT_WR);
    }
    // What the client has been sent so far.
    std::string client_received() {
        std::string got;
        char buf[512];
        ssize_t n;
        while ((n = recv(client_, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got.append(buf, static_cast<size_t>(n));
        return got;
    }

    TempDeviceRoot root_;
    RecordingMessage m_;
    int client_ = -1;
};

struct UpgradeCase {
    const char* name;
    std::string request;
    bool switches; // answered with 101 and the next request read through TLS
    std::vector<std::string> paths;
};

class UpgradeRequest : public HttpUpgradeTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(UpgradeRequest, SwitchesOnlyForOptionsAskingForTls) {
    const UpgradeCase& c = GetParam();
    FakeTls session({"GET /inside.html HTTP/1.1\r\nQEV-Pages: 3\r\n\r\n"});
    g_next_session = &session;
    client_sends(c.request);
    m_.parse_request();
    if (c.switches) {
        EXPECT_EQ(ANSWER_101, client_received());
        EXPECT_EQ(1, g_starts);
        EXPECT_EQ(0, g_client); // the server side of the handshake
        EXPECT_EQ(TLS_VARIANT_23_ALT, g_variant);
        EXPECT_EQ(ANSWER_OPTIONS, g_tls_written);
        EXPECT_EQ(&session.source.session, m_.stream.tls);
        EXPECT_EQ(HTTP_GET, m_.method);
        EXPECT_EQ(3, m_.job_pages);
        EXPECT_EQ(HTTP_T_NONE, m_.upgrade);
    } else {
        EXPECT_EQ("", client_received());
        EXPECT_EQ(0, g_starts);
        EXPECT_EQ(nullptr, m_.stream.tls);
    }
    EXPECT_EQ(c.paths, m_.paths);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradeRequest,
    ::testing::Values(
        UpgradeCase{"Tls10AnsweredAsTls12",
                    "OPTIONS * HTTP/1.1\r\nUpgrade: TLS/1.0\r\n\r\n",
                    true,
                    {"inside.html"}},
        UpgradeCase{
            "Tls11", "OPTIONS * HTTP/1.1\r\nUpgrade: TLS/1.1\r\n\r\n", true, {"inside.html"}},
        UpgradeCase{"Tls12WithPath",
                    "OPTIONS /x HTTP/1.1\r\nHost: d\r\nUpgrade: TLS/1.2\r\n"
                    "Connection: Upgrade\r\n\r\n",
                    true,
                    {"x", "inside.html"}},
        UpgradeCase{"OldSslIgnored", "OPTIONS * HTTP/1.1\r\nUpgrade: SSL/3.0\r\n\r\n", false, {}},
        UpgradeCase{
            "OtherProtocolIgnored", "OPTIONS * HTTP/1.1\r\nUpgrade: h2c\r\n\r\n", false, {}},
        UpgradeCase{"GetIgnored", "GET /a HTTP/1.1\r\nUpgrade: TLS/1.2\r\n\r\n", false, {"a"}},
        UpgradeCase{"PostIgnored",
                    "POST /a HTTP/1.1\r\nUpgrade: TLS/1.2\r\nContent-Length: 0\r\n\r\n",
                    false,
                    {"a"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The client asks again for TLS inside the new session: no second handshake, a 400 instead.
TEST_F(HttpUpgradeTest, UpgradeInsideTlsIsRefused) {
    FakeTls session({"OPTIONS * HTTP/1.1\r\nUpgrade: TLS/1.2\r\n\r\nGET /x HTTP/1.1\r\n\r\n"});
    g_next_session = &session;
    client_sends("OPTIONS * HTTP/1.1\r\nUpgrade: TLS/1.0\r\n\r\n");
    EXPECT_EQ(HTTP_PARSE_STOPPED, m_.parse_request());
    EXPECT_EQ(ANSWER_101, client_received());
    EXPECT_EQ(1, g_starts);
    // Through the session, not around it, after the first OPTIONS request's answer.
    EXPECT_EQ(std::string(ANSWER_OPTIONS) + ANSWER_400, g_tls_written);
    EXPECT_EQ(1, m_.stream.ended);
    EXPECT_TRUE(m_.paths.empty());
}

// A connection that came in over TLS (the https port) refuses the upgrade the same way.
TEST_F(HttpUpgradeTest, UpgradeOnATlsConnectionIsRefused) {
    FakeTls session({"OPTIONS * HTTP/1.1\r\nUpgrade: TLS/1.0\r\n\r\n"});
    m_.stream.tls = &session.source.session;
    EXPECT_EQ(HTTP_PARSE_STOPPED, m_.parse_request());
    EXPECT_EQ(0, g_starts);
    EXPECT_EQ(ANSWER_400, g_tls_written);
    EXPECT_EQ("", client_received());
    EXPECT_EQ(1, m_.stream.ended);
}

// No TLS at hand (no provider, or the handshake fails): the 101 went out, then the connection
// ends; nothing is read or parsed in plain text after it.
class FailedHandshake : public HttpUpgradeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FailedHandshake, EndsTheStream) {
    if (!GetParam()) tls_provider_remove(&g_provider);
    client_sends("OPTIONS * HTTP/1.1\r\nUpgrade: TLS/1.2\r\n\r\nGET /plain HTTP/1.1\r\n\r\n");
    EXPECT_EQ(HTTP_PARSE_STOPPED, m_.parse_request());
    EXPECT_EQ(ANSWER_101, client_received());
    EXPECT_EQ(GetParam() ? 1 : 0, g_starts);
    EXPECT_EQ(nullptr, m_.stream.tls);
    EXPECT_EQ(1, m_.stream.ended);
    EXPECT_TRUE(m_.paths.empty());
}

INSTANTIATE_TEST_SUITE_P(ProviderOrNot, FailedHandshake, ::testing::Bool());

} // namespace
