// The register lines of the crash dump: one variant per processor (crash_regs_<arch>.cpp).
#pragma once
#include <ucontext.h>

// Prints one register line: the name padded to 10 characters, "=" and the value in hex, as
// many digits as a machine word has (async-signal-safe).
void crash_dump_register(const char* name, unsigned long value);
// Prints the processor context of the fault; returns the faulting stack pointer.
unsigned long crash_dump_registers(const ucontext_t* uc);
