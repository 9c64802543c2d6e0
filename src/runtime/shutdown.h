// The shutdown task's parts, for the composition root and tests: the process end it calls
// and the partition wait it runs.
#pragma once
#include <cstdint>

// Ends the process with the status (exit); tests put a recorder here.
extern void (*shutdown_exit)(int status);
// Tries this many times to open a parameter partition that fails for a reason other than
// being held before the shutdown goes on without it.
constexpr int SHUTDOWN_OPEN_ERROR_TRIES = 5;

// Body of task "shutdown" (mode, 0).
void shutdown_task(intptr_t mode, intptr_t);
// Opens the parameter partition for writing, waiting while it is held: 150 ticks after each
// attempt (mode 0: one tick between attempts). -1 after repeated open errors.
int shutdown_open_param_partition(int mode);
// Clears the pending flag and the boot state (tests start from a fresh daemon's state).
void shutdown_state_reset();
