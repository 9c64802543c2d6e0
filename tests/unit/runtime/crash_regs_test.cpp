// The register lines of the crash dump for the processor the tests run on.
#include "runtime/crash_regs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The register lines of a context, and the stack pointer returned.
std::string dump_of(const ucontext_t& uc, unsigned long* sp) {
    // The dump goes to standard output, so the capture has to start before the call; the stack
    // pointer is the function's return value and leaves through sp.
    testing::internal::CaptureStdout();
    *sp = crash_dump_registers(&uc);
    return testing::internal::GetCapturedStdout();
}

#if defined(__arm__)
TEST(CrashRegs, ArmContextInItsOwnOrderWithEightDigits) {
    ucontext_t uc;
    memset(&uc, 0, sizeof uc);
    mcontext_t& m = uc.uc_mcontext;
    // The 21 fields stand in the order their lines are expected, so a field's index fixes its
    // number in the text: arm_pc is at index 18 and prints as 00000112.
    unsigned long* fields[] = {
        &m.trap_no, &m.error_code, &m.oldmask, &m.arm_r0, &m.arm_r1, &m.arm_r2,   &m.arm_r3,
        &m.arm_r4,  &m.arm_r5,     &m.arm_r6,  &m.arm_r7, &m.arm_r8, &m.arm_r9,   &m.arm_r10,
        &m.arm_fp,  &m.arm_ip,     &m.arm_sp,  &m.arm_lr, &m.arm_pc, &m.arm_cpsr, &m.fault_address,
    };
    for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i)
        *fields[i] = 0x100 + i;
    // Replaces the 0x110 the loop gave index 16, so the returned stack pointer can't be mistaken
    // for a neighbouring register.
    m.arm_sp = 0xbefff8a0;
    unsigned long sp = 0;
    EXPECT_EQ(dump_of(uc, &sp), "trap_no   =00000100\n"
                                "error_code=00000101\n"
                                "oldmask   =00000102\n"
                                "arm_r0    =00000103\n"
                                "arm_r1    =00000104\n"
                                "arm_r2    =00000105\n"
                                "arm_r3    =00000106\n"
                                "arm_r4    =00000107\n"
                                "arm_r5    =00000108\n"
                                "arm_r6    =00000109\n"
                                "arm_r7    =0000010a\n"
                                "arm_r8    =0000010b\n"
                                "arm_r9    =0000010c\n"
                                "arm_r10   =0000010d\n"
                                "arm_fp    =0000010e\n"
                                "arm_ip    =0000010f\n"
                                "arm_sp    =befff8a0\n"
                                "arm_lr    =00000111\n"
                                "arm_pc    =00000112\n"
                                "arm_cpsr  =00000113\n"
                                "fault_addr=00000114\n");
    EXPECT_EQ(sp, 0xbefff8a0u);
}
#elif defined(__x86_64__)
TEST(CrashRegs, X86ContextWithSixteenDigits) {
    ucontext_t uc;
    // Registers the test doesn't set must read as zero, not as leftovers of the stack.
    memset(&uc, 0, sizeof uc);
    greg_t* g = uc.uc_mcontext.gregs;
    // Printed in hexadecimal and padded to sixteen digits, 14 becomes 000000000000000e.
    g[REG_TRAPNO] = 14;
    g[REG_RSP] = 0x7ffc12345678;
    g[REG_CR2] = 0x10;
    unsigned long sp = 0;
    std::string out = dump_of(uc, &sp);
    // rfind from position 0 can match only at the start, so trap_no has to be the first line.
    EXPECT_EQ(out.rfind("trap_no   =000000000000000e\n", 0), 0u) << out;
    EXPECT_NE(out.find("\nrsp       =00007ffc12345678\n"), std::string::npos) << out;
    // The leading newline makes the match a whole line, and comparing it with the tail shows that
    // nothing follows the fault address.
    const std::string last = "\nfault_addr=0000000000000010\n";
    EXPECT_EQ(out.substr(out.size() - last.size()), last) << out;
    EXPECT_EQ(out.size(), 22 * 28u); // 22 lines of 10 + 1 + 16 + 1
    EXPECT_EQ(sp, 0x7ffc12345678u);
}
#endif

} // namespace
