// Descriptors the sets cannot hold: a flood of refusals writes one line with the first of a
// time and one with the count of the others when the time is over, and a later flood begins
// anew. The kernel clock is driven by hand.
#include "kernel_clock.h"

#include <gtest/gtest.h>

#include <string>

#include "io/dispatcher.h"

namespace {

class DescriptorLog : public ::testing::Test, public FakeKernelClock {
  protected:
    void SetUp() override {
        install_fake_clock(5000);
        descriptor_log_reset();
    }
    void TearDown() override {
        descriptor_log_reset(); // no time of lines left to end in another test
        remove_fake_clock();
    }
    // What `count` refusals log, a tick between each hundred of them; read and write sets in
    // turn.
    static std::string refuse(int count) {
        NetDispatcher* d = net_dispatcher();
        testing::internal::CaptureStderr();
        for (int i = 0; i < count; ++i) {
            int fd = FD_SETSIZE + i;
            EXPECT_EQ(i % 2 ? set_writefds(d, fd) : set_readfds(d, fd), 0);
            if (i % 100 == 99) advance(1);
        }
        return testing::internal::GetCapturedStderr();
    }
    // What is logged while the clock moves on by `ticks`.
    static std::string advance_logged(Ticks ticks) {
        testing::internal::CaptureStderr();
        advance(ticks);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(DescriptorLog, AFloodIsOneLineAndItsCount) {
    struct Case {
        int refusals;
        const char* count_line;
    } cases[] = {
        {1000, "descriptor beyond the set of 1024 999 more times\n"},
        {1, ""},
        {2, "descriptor beyond the set of 1024 1 more times\n"},
        {18000, "descriptor beyond the set of 1024 17999 more times\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusals);
        Ticks began = now;
        EXPECT_EQ(refuse(c.refusals), "set_readfds(1024) descriptor beyond the set of 1024 "
                                      "(_Kernel_)\n");
        ASSERT_LT(now - began, DESCRIPTOR_LOG_TIME); // all in one time
        EXPECT_EQ(advance_logged(began + DESCRIPTOR_LOG_TIME - 1 - now), "");
        EXPECT_EQ(advance_logged(1), c.count_line);
        EXPECT_EQ(advance_logged(DESCRIPTOR_LOG_TIME), ""); // nothing left to count
    }
}

// A refusal after the time is over, before its timer has run, ends it first.
TEST_F(DescriptorLog, ARefusalPastTheTimeEndsItFirst) {
    refuse(5);
    now += DESCRIPTOR_LOG_TIME; // the clock only: the timer has not run
    EXPECT_EQ(refuse(1), "descriptor beyond the set of 1024 4 more times\n"
                         "set_readfds(1024) descriptor beyond the set of 1024 (_Kernel_)\n");
    EXPECT_EQ(advance_logged(DESCRIPTOR_LOG_TIME), "");
}

} // namespace
