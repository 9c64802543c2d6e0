// The socket calls that succeed or fail answer with a bool, false on every failure.
#include "net_fixture.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <type_traits>
#include <unistd.h>

namespace {

// Checks at compile time that the listed socket calls return exactly bool, then at run time that
// typical failures answer false. Each call is wrapped in a lambda of which only the return type is
// examined, so none of them runs during the static checks. The run-time test needs real sockets,
// because several failures depend on the state that earlier calls set up.
template <typename F> constexpr bool answers_bool(F) {
    using Result = std::invoke_result_t<F>;
    // An exact match is required: an int would convert to bool silently, and a -1 for failure
    // would then read as true.
    return std::is_same_v<Result, bool>;
}

// Null is enough, since the lambdas naming these pointers are never invoked.
Socket* s = nullptr;
NetlinkSocket* nl = nullptr;
static_assert(answers_bool([] { return sock_open(s, 0, 0, 0); }));
static_assert(answers_bool([] { return sock_open_file(s, "", 0); }));
static_assert(answers_bool([] { return sock_reuseaddr(s); }));
static_assert(answers_bool([] { return sock_set_nonblocking(s); }));
static_assert(answers_bool([] { return sock_keepalive(s, 0, 0, 0); }));
static_assert(answers_bool([] { return sock_bind(s, 0, 0, nullptr); }));
static_assert(answers_bool([] { return sock_listen(s, 0); }));
static_assert(answers_bool([] { return sock_accept(s, 0); }));
static_assert(answers_bool([] { return sock_connect(s, 0); }));
static_assert(answers_bool([] { return sock_shutdown(s, 0, 0); }));
static_assert(answers_bool([] { return sock_shutdown_both(s, 0); }));
static_assert(answers_bool([] { return unix_sock_bind(s, ""); }));
static_assert(answers_bool([] { return unix_sock_connect(s, ""); }));
static_assert(answers_bool([] { return netlink_bind(nl, 0); }));
static_assert(answers_bool([] { return sock_multicast_ttl(s, 0); }));
static_assert(answers_bool([] { return sock_bind_multicast(s, 0, 0, 0); }));
static_assert(answers_bool([] { return sock_bind_any(s, 0, 0, 0, 0); }));

TEST_F(NetnsTest, FailuresAnswerFalse) {
    Socket bad;
    EXPECT_FALSE(sock_open(&bad, -1, SOCK_STREAM, 0)) << "unknown family";
    EXPECT_FALSE(sock_set_nonblocking(&bad)) << "no descriptor";
    EXPECT_FALSE(sock_reuseaddr(&bad)) << "no descriptor";
    EXPECT_FALSE(sock_shutdown(&bad, 1, 0)) << "no descriptor";

    Socket first, second;
    ASSERT_TRUE(sock_open(&first, AF_INET, SOCK_STREAM, 0));
    ASSERT_TRUE(sock_bind(&first, 9300, 1, nullptr));
    ASSERT_TRUE(sock_listen(&first, 4));
    // Without this the accept below would block, as no client ever connects.
    ASSERT_TRUE(sock_set_nonblocking(&first));
    ASSERT_TRUE(sock_open(&second, AF_INET, SOCK_STREAM, 0));
    // Linux refuses a port that has a listening socket even when both sides set SO_REUSEADDR, so
    // first has to listen before this bind.
    EXPECT_FALSE(sock_bind(&second, 9300, 1, nullptr)) << "port in use by a listener";

    Socket accepted;
    EXPECT_FALSE(sock_accept(&accepted, first.fd)) << "nobody connecting";
    Socket local;
    ASSERT_TRUE(unix_sock_bind(&local, nullptr));
    EXPECT_FALSE(sock_keepalive(&local, 60, 10, 6)) << "not a TCP socket";
    EXPECT_FALSE(unix_sock_connect(&local, "/var/nobody-listens")) << "no such peer";
}

} // namespace
