// A failed log-in: the line with the client's address on standard error, once per burst of a
// client on a service, and the task that refuses it held until the pause since the attempt has
// passed while other tasks run on; a datagram service asks whether a client is in its pause.
// The kernel clock is driven by hand.
#include "kernel_clock.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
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
        login_failure_reset();
        sock_set_peer_ipv4(&peer, inet_addr("192.0.2.1"), htons(40000));
    }
    // The n-th client of 10.0.0.0/8.
    static sockaddr_storage client(int n) {
        sockaddr_storage a{};
        auto& a4 = reinterpret_cast<sockaddr_in&>(a);
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(0x0A000000u + static_cast<uint32_t>(n));
        return a;
    }
    // The lines `count` clients from `first` on log with a failure each on `service`.
    std::string note_clients(const char* service, int first, int count) {
        std::string lines;
        for (int n = first; n < first + count; ++n)
            lines += note(service, client(n));
        return lines;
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
    std::string note(const char* service, const sockaddr_storage& from) {
        testing::internal::CaptureStderr();
        in_task(service, [&] { login_failure_note(from, now); });
        return testing::internal::GetCapturedStderr();
    }
    std::string note(const char* service, const Socket& from) { return note(service, from.peer); }
    bool paused(const char* service, const sockaddr_storage& from) {
        bool result = false;
        in_task(service, [&] { result = login_failure_paused(from, now); });
        return result;
    }
    bool paused(const char* service, const Socket& from) { return paused(service, from.peer); }
    void TearDown() override {
        login_failure_reset(); // no time of lines left to end in another test
        remove_fake_clock();
    }
    // What is logged while the clock moves on by `ticks`.
    std::string advance_logged(Ticks ticks) {
        testing::internal::CaptureStderr();
        advance(ticks);
        return testing::internal::GetCapturedStderr();
    }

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

// Guesses from more clients than the table holds: none of the paused ones is pushed out, and
// a client without an entry counts as paused until some entry's pause is over.
TEST_F(LoginFailure, AFullTableOfPausedClientsFailsClosed) {
    note("snmpd", peer);
    note_clients("snmpd", 0, 2 * LOGIN_FAILURE_CLIENTS);
    EXPECT_TRUE(paused("snmpd", peer));
    EXPECT_TRUE(paused("snmpd", client(5 * LOGIN_FAILURE_CLIENTS))); // never failed
    EXPECT_FALSE(paused("ftpd", client(1))); // another service has a table of its own
    advance(LOGIN_FAILURE_PAUSE);
    EXPECT_FALSE(paused("snmpd", peer));
    EXPECT_FALSE(paused("snmpd", client(5 * LOGIN_FAILURE_CLIENTS)));
}

// A guesser that fails between failures from ever new addresses stays paused for each pause.
TEST_F(LoginFailure, RotatingAddressesDoNotPushAGuesserOut) {
    for (int round = 0; round < 10; ++round) {
        note("snmpd", peer);
        note_clients("snmpd", round * 100, 100);
        ASSERT_TRUE(paused("snmpd", peer)) << round;
        advance(LOGIN_FAILURE_PAUSE);
        ASSERT_FALSE(paused("snmpd", peer)) << round;
    }
}

// However many clients fail, a service logs a few lines with addresses in a quiet time, and
// when that time ends one line with the count of the other clients.
TEST_F(LoginFailure, TheLinesOfManyClientsAreBounded) {
    std::string lines;
    for (int round = 0; round < 5; ++round) {
        lines += note_clients("snmpd", round * 200, 200);
        advance(LOGIN_FAILURE_PAUSE);
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), LOGIN_FAILURE_LINES) << lines;
    EXPECT_EQ(advance_logged(LOGIN_FAILURE_QUIET),
              "snmpd: failed log-in from more than " +
                  std::to_string(LOGIN_FAILURE_NAMED - LOGIN_FAILURE_LINES) + " more clients\n");
    // The next time begins with lines of its own.
    EXPECT_EQ(note("snmpd", client(1000)), "snmpd: failed log-in from 10.0.3.232\n");
}

// The count line comes when its time ends, with no further failure, and counts clients: each
// once, however often it failed, was pushed out of the table and came back.
TEST_F(LoginFailure, TheCountLineEndsItsTimeAndCountsClients) {
    const std::string count = "snmpd: failed log-in from ";
    const int past_lines = LOGIN_FAILURE_NAMED - LOGIN_FAILURE_LINES;
    struct Case {
        int clients, rounds;
        std::string line;
    } cases[] = {
        {LOGIN_FAILURE_LINES, 3, ""},
        {100, 3, count + std::to_string(100 - LOGIN_FAILURE_LINES) + " more clients\n"},
        {LOGIN_FAILURE_NAMED, 2, count + std::to_string(past_lines) + " more clients\n"},
        {LOGIN_FAILURE_NAMED + 1, 2,
         count + "more than " + std::to_string(past_lines) + " more clients\n"},
    };
    for (const Case& c : cases) {
        login_failure_reset();
        Ticks begun = now;
        std::string lines;
        // Each round begins further on: those that begin it push out those past their pause.
        for (int round = 0; round < c.rounds; ++round) {
            for (int i = 0; i < c.clients; ++i)
                lines += note("snmpd", client((i + round * 40) % c.clients));
            advance(LOGIN_FAILURE_PAUSE);
        }
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), LOGIN_FAILURE_LINES) << lines;
        EXPECT_EQ(advance_logged(begun + LOGIN_FAILURE_QUIET - 1 - now), "") << c.clients;
        EXPECT_EQ(advance_logged(1), c.line) << c.clients;
        EXPECT_EQ(advance_logged(2 * LOGIN_FAILURE_QUIET), "") << c.clients; // logged once
    }
}

// A flood of failures on one service neither pushes out nor restarts another's bursts, fills
// its table, nor uses up its lines.
TEST_F(LoginFailure, AFloodOnOneServiceLeavesAnothersBurstsAlone) {
    std::string line = "ftpd: failed log-in from " + address() + "\n";
    EXPECT_EQ(note("ftpd", peer), line);
    for (int round = 0; round < 4; ++round) {
        advance(LOGIN_FAILURE_PAUSE);
        note_clients("snmpd", round * 100, 100);
    }
    EXPECT_TRUE(paused("snmpd", client(5000))); // the flood fills the table of its service
    EXPECT_EQ(note("ftpd", peer), "");          // the same burst
    EXPECT_TRUE(paused("ftpd", peer));
    EXPECT_FALSE(paused("ftpd", client(5000)));
    EXPECT_EQ(note("ftpd", client(5000)), "ftpd: failed log-in from 10.0.19.136\n");
}

} // namespace
