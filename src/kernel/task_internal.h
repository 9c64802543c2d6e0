// Kernel-internal state shared by the task table, queues and statistics.
#pragma once
#include "kernel/kernel.h"

namespace kernel_detail {

extern TaskSlot g_slots[TASK_MAX];
extern TaskSlot* g_current; // null in the kernel context
extern int g_slot_count;    // one more than the highest id ever given

// Valid and live slot of an id, or null (ids outside 0..47 and free slots).
TaskSlot* live_slot(intptr_t id);
// Appends a slot to the ready queue; false when the queue is full.
bool ready_push(TaskSlot* slot);

} // namespace kernel_detail
