// Stack switching between the kernel context and the tasks, with the AddressSanitizer
// annotations that keep its view of the current stack right.
#pragma once
#include <cstddef>

#include "core/kernel/task_slot.h"

extern "C" {
void ctx_switch(void** save_sp, void* load_sp);
void ctx_start();
// Called on a new task's stack by ctx_start: runs the entry, then ends the task.
[[noreturn]] void task_first_run(TaskEntry entry, intptr_t arg1, intptr_t arg2);
}

// Maps a stack block of S words with a guard page below; fills words and writes the initial
// context that starts `entry`(arg1, arg2). False when memory is short.
bool stack_block_create(TaskSlot* slot, size_t words, TaskEntry entry, intptr_t arg1,
                        intptr_t arg2);
void stack_block_release(void* map, size_t map_len);
// S actually given to a task created with stack argument N.
size_t stack_words_for(int stack_arg);

// Kernel context -> task; returns when the task waits, yields or ends.
void switch_to_task(TaskSlot* slot);
// Task -> kernel context; returns when the task is resumed.
void switch_to_kernel(TaskSlot* slot);
// Task -> kernel context for good (the task has ended).
[[noreturn]] void switch_to_kernel_final(TaskSlot* slot);
// First instructions of a new task on its own stack.
void context_task_started();
