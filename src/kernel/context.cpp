// The switches between the kernel context and the tasks.
#include "kernel/context.h"

#include "kernel/asan.h"

namespace {

void* g_kernel_sp = nullptr;
// The sanitizer fills in these bounds whenever a task gains control; the switches back to the
// kernel hand them over.
[[maybe_unused]] const void* g_kernel_stack_bottom = nullptr;
[[maybe_unused]] size_t g_kernel_stack_size = 0;
[[maybe_unused]] void* g_kernel_fake_stack = nullptr;

// Lowest address and size of the task's usable stack, for the sanitizer.
[[maybe_unused]] const void* stack_bottom(const TaskSlot* slot) {
    return slot->stack;
}
[[maybe_unused]] size_t stack_size(const TaskSlot* slot) {
    // stack[0] leaves out the two leading words, so 1000 there gives 1002 words.
    return (slot->stack[0] + 2) * sizeof(StackWord);
}

} // namespace

void switch_to_task(TaskSlot* slot) {
#if PS_ASAN
    __sanitizer_start_switch_fiber(&g_kernel_fake_stack, stack_bottom(slot), stack_size(slot));
#endif
    // Returns only when the task switches back through g_kernel_sp, which is saved here.
    ctx_switch(&g_kernel_sp, reinterpret_cast<void*>(slot->stack[1]));
#if PS_ASAN
    __sanitizer_finish_switch_fiber(g_kernel_fake_stack, nullptr, nullptr);
#endif
}

void switch_to_kernel(TaskSlot* slot) {
#if PS_ASAN
    __sanitizer_start_switch_fiber(&slot->asan_fake_stack, g_kernel_stack_bottom,
                                   g_kernel_stack_size);
#endif
    // Resumes here once switch_to_task loads the position saved in stack[1].
    ctx_switch(reinterpret_cast<void**>(&slot->stack[1]), g_kernel_sp);
#if PS_ASAN
    __sanitizer_finish_switch_fiber(slot->asan_fake_stack, &g_kernel_stack_bottom,
                                    &g_kernel_stack_size);
#endif
}

void switch_to_kernel_final(TaskSlot* slot) {
#if PS_ASAN
    // With null as the save slot, the sanitizer frees the ended task's fake stack.
    __sanitizer_start_switch_fiber(nullptr, g_kernel_stack_bottom, g_kernel_stack_size);
#endif
    ctx_switch(reinterpret_cast<void**>(&slot->stack[1]), g_kernel_sp);
    __builtin_unreachable();
}

void context_task_started() {
#if PS_ASAN
    // A first run never returns from ctx_switch, so the switch is finished here, with no fake
    // stack to restore.
    __sanitizer_finish_switch_fiber(nullptr, &g_kernel_stack_bottom, &g_kernel_stack_size);
#endif
}
