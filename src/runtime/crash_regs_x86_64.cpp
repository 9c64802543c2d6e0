// Crash dump registers of an x86_64 signal context.
#include "runtime/crash_regs.h"

// Picks the saved registers out of the gregs array by index, with the trap data first and the
// fault address last.
unsigned long crash_dump_registers(const ucontext_t* uc) {
    const greg_t* g = uc->uc_mcontext.gregs;
    crash_dump_register("trap_no", g[REG_TRAPNO]);
    crash_dump_register("error_code", g[REG_ERR]);
    crash_dump_register("oldmask", g[REG_OLDMASK]);
    // Holds indexes into gregs instead of values, so the table is constant and needs no filling
    // during a crash.
    static const struct {
        const char* name;
        int reg;
    } regs[] = {
        {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},    {"r11", REG_R11}, {"r12", REG_R12},
        {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15},    {"rdi", REG_RDI}, {"rsi", REG_RSI},
        {"rbp", REG_RBP}, {"rbx", REG_RBX}, {"rdx", REG_RDX},    {"rax", REG_RAX}, {"rcx", REG_RCX},
        {"rsp", REG_RSP}, {"rip", REG_RIP}, {"eflags", REG_EFL},
    };
    for (const auto& r : regs)
        crash_dump_register(r.name, g[r.reg]);
    // CR2 is the address whose access caused a page fault; other traps do not set it.
    crash_dump_register("fault_addr", g[REG_CR2]);
    return g[REG_RSP];
}
