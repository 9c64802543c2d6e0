/*
 * Calls signal_handler as a plain function where it only changes counters and flags, and uses real
 * signals for the crash dump. The dump ends the process, so those tests run in the child process
 * that EXPECT_EXIT starts.
 */
#include "core/system/system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

TEST(Signals, SigintRequestsRestartWithItsMessage) {
    g_restart_requested = 0;
    testing::internal::CaptureStderr();
    signal_handler(SIGINT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "###### SIGINT ########\n");
    EXPECT_EQ(g_restart_requested, 1);
    // The flag is global to the process, so it is cleared again for the tests that follow.
    g_restart_requested = 0;
}

TEST(Signals, SigpipeIsCountedAndOthersIgnored) {
    sig_atomic_t before = g_sigpipe_count;
    g_restart_requested = 0;
    for (int sig : {SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE}) signal_handler(sig);
    // SIGPIPE stands twice in the list, and the counter is compared with its starting value
    // because it is not reset.
    EXPECT_EQ(g_sigpipe_count, before + 2);
    EXPECT_EQ(g_restart_requested, 0);
}

// A real fault: the dump names the faulting address and ends the process with status 0.
TEST(CrashDumpDeathTest, FaultPrintsDumpAndExitsZero) {
    // Redirection and handlers stay in the child. The write to address 0x10 is what the dump must
    // report as addr 0000000000000010.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO); // the matcher reads standard error
            signals_install();
            volatile int* bad = reinterpret_cast<volatile int*>(0x10);
            *bad = 1;
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(HasSubstr("Signal 11, errno 0, code 1, addr 0000000000000010\n"),
                         ContainsRegex("fault_addr=0000000000000010\n"),
                         HasSubstr("\nStack: \n"), HasSubstr("[stack]")));
}

TEST(CrashDumpDeathTest, AbortIsDumpedToo) {
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            signals_install();
            raise(SIGABRT);
        },
        ::testing::ExitedWithCode(0), HasSubstr("Signal 6, errno 0"));
}
