// A failed log-in: the line with the client's address on standard error, once per burst of a
// client on a service, and the task that refuses it held until the pause since the attempt has
// passed while other tasks run on; a datagram service asks whether a client is in its pause.
// The kernel clock is driven by hand.
#include "kernel_clock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "io/login_failure.h"

namespace {

class LoginFailure : public ::testing::Test, public FakeKernelClock {
  protected:
    Socket peer;
    bool refused = false;
    int other_turns = 0;
    std::function<void()> refuse;
    std::function<void()> other;

    void SetUp() override {
        install_fake_clock(5000);
        // Failures are remembered across tests: each test is a client of its own.
        static int client = 0;
        std::string address = "192.0.2." + std::to_string(++client);
        sock_set_peer_ipv4(&peer, inet_addr(address.c_str()), htons(40000));
    }
    std::string address() { return sock_ntop(reinterpret_cast<const sockaddr*>(&peer.peer), 0); }
    // Runs `body` in a task named `service` until it ends.
    void in_task(const char* service, std::function<void()> body) {
        bool done = false;
        std::function<void()> run = [&] {
            body();
            done = true;
        };
        ASSERT_GE(task_create_fn(&run, service), 0);
        run_ready();
        ASSERT_TRUE(done);
    }
    // The lines a failure noted now on `service` logs.
    std::string note(const char* service, const Socket& from) {
        testing::internal::CaptureStderr();
        in_task(service, [&] { login_failure_note(from.peer, now); });
        return testing::internal::GetCapturedStderr();
    }
    bool paused(const char* service, const Socket& from) {
        bool result = false;
        in_task(service, [&] { result = login_failure_paused(from.peer, now); });
        return result;
    }
    void TearDown() override { remove_fake_clock(); }

    // The refusing task, for an attempt made `ago` ticks before now, and a task that counts
    // its turns meanwhile.
    void start(Ticks ago) {
        Ticks since = now - ago;
        refuse = [this, since] {
            login_failed(&peer, since);
            refused = true;
        };
        other = [this] {
            for (;;) {
                ++other_turns;
                task_wait(0, 1);
            }
        };
        ASSERT_GE(task_create_fn(&refuse, "ftpd"), 0);
        ASSERT_GE(task_create_fn(&other, "other"), 0);
        run_ready();
    }
};

TEST_F(LoginFailure, LogsTheAddressAndHoldsOnlyItsTask) {
    testing::internal::CaptureStderr();
    start(0);
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged, "ftpd: failed log-in from " + address() + "\n");
    for (Ticks t = 1; t < LOGIN_FAILURE_PAUSE; ++t) {
        advance(1);
        ASSERT_FALSE(refused) << "refused after " << t << " ticks";
    }
    EXPECT_GE(other_turns, LOGIN_FAILURE_PAUSE - 1); // the other task ran all along
    advance(1);
    EXPECT_TRUE(refused);
}

TEST_F(LoginFailure, ThePauseCountsFromTheAttempt) {
    testing::internal::CaptureStderr();
    start(LOGIN_FAILURE_PAUSE - 10); // the check itself took most of the pause
    testing::internal::GetCapturedStderr();
    advance(9);
    EXPECT_FALSE(refused);
    advance(1);
    EXPECT_TRUE(refused);
}

TEST_F(LoginFailure, NoPauseLeftAfterALongCheck) {
    testing::internal::CaptureStderr();
    start(LOGIN_FAILURE_PAUSE);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(refused);
}

TEST_F(LoginFailure, ABurstIsLoggedOnceAndAgainAfterAQuietTime) {
    std::string line = "snmpd: failed log-in from " + address() + "\n";
    EXPECT_EQ(note("snmpd", peer), line);
    for (int i = 0; i < 100; ++i) {
        advance(1);
        ASSERT_EQ(note("snmpd", peer), "") << i;
    }
    // Another service logs its own burst.
    EXPECT_EQ(note("httpd", peer), "httpd: failed log-in from " + address() + "\n");
    // A burst that lasts is logged again now and then: failures every half of the quiet time,
    // the first line 100 ticks before the first of them.
    for (Ticks since_line = 100; since_line < LOGIN_FAILURE_RELOG;) {
        advance(LOGIN_FAILURE_QUIET / 2);
        since_line += LOGIN_FAILURE_QUIET / 2;
        EXPECT_EQ(note("snmpd", peer), since_line >= LOGIN_FAILURE_RELOG ? line : "") << since_line;
    }
    // After a quiet time the next failure begins a new burst.
    advance(LOGIN_FAILURE_QUIET);
    EXPECT_EQ(note("snmpd", peer), line);
}

TEST_F(LoginFailure, OnlyTheClientThatFailedIsPausedForThePause) {
    Socket other, same_network, other_network;
    sock_set_peer_ipv4(&other, inet_addr("198.51.100.9"), htons(40000));
    auto set6 = [](Socket* s, const char* text) {
        auto& a = reinterpret_cast<sockaddr_in6&>(s->peer);
        a = sockaddr_in6{};
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a.sin6_addr);
    };
    Socket v6;
    set6(&v6, "2001:db8:1:2::10");
    set6(&same_network, "2001:db8:1:2::99"); // the same /64: the same client
    set6(&other_network, "2001:db8:1:3::10");
    note("snmpd", peer);
    note("snmpd", v6);
    EXPECT_TRUE(paused("snmpd", peer));
    EXPECT_TRUE(paused("snmpd", same_network));
    EXPECT_FALSE(paused("snmpd", other));
    EXPECT_FALSE(paused("snmpd", other_network));
    EXPECT_FALSE(paused("httpd", peer)); // the pause is the service's own
    advance(LOGIN_FAILURE_PAUSE - 1);
    EXPECT_TRUE(paused("snmpd", peer));
    advance(1);
    EXPECT_FALSE(paused("snmpd", peer));
    EXPECT_FALSE(paused("snmpd", same_network));
}

} // namespace
