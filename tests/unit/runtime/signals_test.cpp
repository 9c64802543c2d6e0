#include "runtime/system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <unistd.h>

using ::testing::ContainsRegex;
using ::testing::HasSubstr;

TEST(Signals, SigintRequestsRestartWithItsMessage) {
    g_restart_requested = 0;
    testing::internal::CaptureStderr();
    signal_handler(SIGINT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "###### SIGINT ########\n");
    EXPECT_EQ(g_restart_requested, 1);
    g_restart_requested = 0;
}

TEST(Signals, SigpipeIsCountedAndOthersIgnored) {
    sig_atomic_t before = g_sigpipe_count;
    g_restart_requested = 0;
    for (int sig : {SIGPIPE, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE})
        signal_handler(sig);
    EXPECT_EQ(g_sigpipe_count, before + 2);
    EXPECT_EQ(g_restart_requested, 0);
}

// A real fault: the dump names the faulting address and ends the process with status 0.
// Register and stack words have as many hex digits as a machine word.
TEST(CrashDumpDeathTest, FaultPrintsDumpAndExitsZero) {
#if defined(__arm__)
    // The ARM context's fault address: qemu-user leaves it 0, the board's kernel fills it in.
    const char* fault_line = "fault_addr=[0-9a-f]{8}\n";
    const char* stack_row = "\n[0-9a-f]{8}: ([0-9a-f]{8} ){4}\n";
#else
    const char* fault_line = "fault_addr=0000000000000010\n";
    const char* stack_row = "\n[0-9a-f]{16}: ([0-9a-f]{16} ){4}\n";
#endif
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO); // the matcher reads standard error
            signals_install();
            volatile uintptr_t address = 0x10;
            *reinterpret_cast<volatile int*>(address) = 1;
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(HasSubstr("Signal 11, errno 0, code 1, addr 0000000000000010\n"),
                         ContainsRegex(fault_line), HasSubstr("\nStack: \n"),
                         ContainsRegex(stack_row), HasSubstr("[stack]")));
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
