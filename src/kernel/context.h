// Stack switching between the kernel context and the tasks, with the AddressSanitizer
// annotations that keep its view of the current stack right.
#pragma once
#include <cstddef>

#include "kernel/task_slot.h"

extern "C" {
void ctx_switch(void** save_sp, void* load_sp);
void ctx_start();
// Called on a new task's stack by ctx_start: runs the entry, then ends the task.
[[noreturn]] void task_first_run(TaskEntry entry, intptr_t arg1, intptr_t arg2);
}

// Writes, below `top`, the register image that ctx_switch restores the first time it resumes
// a new task (ctx_start with entry, arg1 and arg2); returns the saved stack position. One
// variant per processor (context_frame_<arch>.cpp), matching context_switch_<arch>.S.
StackWord* context_initial_frame(StackWord* top, TaskEntry entry, intptr_t arg1, intptr_t arg2);

// Kernel context -> task; returns when the task waits, yields or ends.
void switch_to_task(TaskSlot* slot);
// Task -> kernel context; returns when the task is resumed.
void switch_to_kernel(TaskSlot* slot);
// Task -> kernel context for good (the task has ended).
[[noreturn]] void switch_to_kernel_final(TaskSlot* slot);
// First instructions of a new task on its own stack.
void context_task_started();
