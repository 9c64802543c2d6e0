// A failed log-in: the line with the client's address on standard error, and the task that
// refuses it held until the pause since the attempt has passed while other tasks run on. The
// kernel clock is driven by hand.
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
        sock_set_peer_ipv4(&peer, inet_addr("192.0.2.7"), htons(40000));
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
    EXPECT_EQ(logged, "ftpd: failed log-in from 192.0.2.7\n");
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

} // namespace
