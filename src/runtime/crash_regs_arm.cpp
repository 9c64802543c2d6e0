// Crash dump registers of a 32-bit ARM signal context (struct sigcontext), in its own order.
#include "runtime/crash_regs.h"

// Gathers the saved registers in a table of names and values, prints it from top to bottom and
// returns the stack pointer.
unsigned long crash_dump_registers(const ucontext_t* uc) {
    const mcontext_t& m = uc->uc_mcontext;
    // Lives on the stack and is filled from the context on each call, so nothing is allocated
    // inside a signal handler. The row order is the order of the printed lines.
    const struct {
        const char* name;
        unsigned long value;
    } regs[] = {
        {"trap_no", m.trap_no}, {"error_code", m.error_code}, {"oldmask", m.oldmask},
        {"arm_r0", m.arm_r0},   {"arm_r1", m.arm_r1},         {"arm_r2", m.arm_r2},
        {"arm_r3", m.arm_r3},   {"arm_r4", m.arm_r4},         {"arm_r5", m.arm_r5},
        {"arm_r6", m.arm_r6},   {"arm_r7", m.arm_r7},         {"arm_r8", m.arm_r8},
        {"arm_r9", m.arm_r9},   {"arm_r10", m.arm_r10},       {"arm_fp", m.arm_fp},
        {"arm_ip", m.arm_ip},   {"arm_sp", m.arm_sp},         {"arm_lr", m.arm_lr},
        {"arm_pc", m.arm_pc},   {"arm_cpsr", m.arm_cpsr},     {"fault_addr", m.fault_address},
    };
    for (const auto& r : regs)
        crash_dump_register(r.name, r.value);
    return m.arm_sp;
}
