// Crash dump registers of an aarch64 signal context.
#include "runtime/crash_regs.h"

// Prints x0 to x30, then the special registers and the fault address.
unsigned long crash_dump_registers(const ucontext_t* uc) {
    const mcontext_t& m = uc->uc_mcontext;
    char name[4] = {'x', 0, 0, 0};
    for (int i = 0; i < 31; ++i) {
        name[1] = char(i < 10 ? '0' + i : '0' + i / 10);
        // For i = 7 this is the terminator, giving "x7"; for i = 23 it is '3', giving "x23".
        name[2] = char(i < 10 ? 0 : '0' + i % 10);
        crash_dump_register(name, m.regs[i]);
    }
    crash_dump_register("sp", m.sp);
    crash_dump_register("pc", m.pc);
    crash_dump_register("pstate", m.pstate);
    crash_dump_register("fault_addr", m.fault_address);
    return m.sp;
}
