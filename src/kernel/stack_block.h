// Task stack blocks: a mapping with a guard page below the block, kept for reuse when a task
// ends. Only the pages a task touches are ever written; a word no task has written reads as
// STACK_FILL (0): fresh pages come zero-filled and a reused block is cleared back to zero. The
// mapping holds one word past the block's layout (S+4): how deep its tasks have written, so that
// the clearing reads only the pages they touched.
#pragma once
#include <cstddef>

#include "kernel/task_slot.h"

// S actually given to a task created with stack argument N.
size_t stack_words_for(int stack_arg);
// Gives the slot a block of S words (a kept one of that size, else a new mapping) and writes
// its header and the initial context that starts `entry`(arg1, arg2). False when memory is short.
bool stack_block_create(TaskSlot* slot, size_t words, TaskEntry entry, intptr_t arg1,
                        intptr_t arg2);
// Takes back the mapping of an ended task (never the running stack): cleared and kept while
// the free list has room, else unmapped.
void stack_block_release(void* map, size_t map_len);
// Number of blocks kept for reuse, and unmapping all of them.
int stack_blocks_kept();
void stack_blocks_drop_kept();
// Words 3.. S+1 that no task has written, counted from word 3 upwards up to the first
// written word (at most S - 1).
size_t stack_words_untouched(const StackWord* block);
