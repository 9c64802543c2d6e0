// Stack blocks and the switches between the kernel context and the tasks.
#include "core/kernel/context.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define PS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PS_ASAN 1
#endif
#endif

#if PS_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

void* g_kernel_sp = nullptr;
[[maybe_unused]] const void* g_kernel_stack_bottom = nullptr;
[[maybe_unused]] size_t g_kernel_stack_size = 0;
[[maybe_unused]] void* g_kernel_fake_stack = nullptr;

// The smallest stack a task gets: library calls need a few KB on a 64-bit host.
constexpr size_t MIN_STACK_WORDS = 2048;
#if PS_ASAN
constexpr size_t ASAN_STACK_FACTOR = 4; // instrumented frames are several times larger
#else
constexpr size_t ASAN_STACK_FACTOR = 1;
#endif

size_t page_size() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Lowest address and size of the task's usable stack, for the sanitizer.
[[maybe_unused]] const void* stack_bottom(const TaskSlot* slot) {
    return slot->stack;
}
[[maybe_unused]] size_t stack_size(const TaskSlot* slot) {
    return (slot->stack[0] + 2) * sizeof(StackWord);
}

// The register image that ctx_switch pops the first time it resumes the task.
void write_initial_context(StackWord* block, size_t s, TaskEntry entry, intptr_t arg1,
                           intptr_t arg2) {
    StackWord* top = block + s + 2; // the stack grows downwards from word S+1
    top[-1] = 0;
    top[-2] = 0;
#if defined(__x86_64__)
    StackWord* sp = top - 9;              // r15 r14 r13 r12 rbx rbp, return address, 2 zero words
    sp[0] = 0;                            // r15
    sp[1] = static_cast<StackWord>(arg2); // r14
    sp[2] = static_cast<StackWord>(arg1); // r13
    sp[3] = reinterpret_cast<StackWord>(entry); // r12
    sp[4] = 0;                                  // rbx
    sp[5] = 0;                                  // rbp
    sp[6] = reinterpret_cast<StackWord>(&ctx_start);
#elif defined(__aarch64__)
    StackWord* sp = top - 2 - 22; // x19..x30 and d8..d15 in a 176-byte frame
    for (int i = 0; i < 22; ++i)
        sp[i] = 0;
    sp[0] = reinterpret_cast<StackWord>(entry);       // x19
    sp[1] = static_cast<StackWord>(arg1);             // x20
    sp[2] = static_cast<StackWord>(arg2);             // x21
    sp[11] = reinterpret_cast<StackWord>(&ctx_start); // x30
#endif
    block[1] = reinterpret_cast<StackWord>(sp);
}

} // namespace

size_t stack_words_for(int stack_arg) {
    size_t words = stack_arg > 0 ? 4 * static_cast<size_t>(stack_arg) : 0;
    if (words < MIN_STACK_WORDS) words = MIN_STACK_WORDS;
    return words * ASAN_STACK_FACTOR;
}

bool stack_block_create(TaskSlot* slot, size_t s, TaskEntry entry, intptr_t arg1, intptr_t arg2) {
    size_t page = page_size();
    size_t block_bytes = (s + 4) * sizeof(StackWord);
    size_t map_len = page + (block_bytes + page - 1) / page * page;
    void* map = mmap(nullptr, map_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return false;
    if (mprotect(map, page, PROT_NONE) != 0) { // guard page below the stack
        munmap(map, map_len);
        return false;
    }
    auto* block = reinterpret_cast<StackWord*>(static_cast<char*>(map) + page);
    block[0] = s;
    block[2] = STACK_CANARY;
    for (size_t i = 3; i <= s + 1; ++i)
        block[i] = STACK_FILL;
    block[s + 2] = 0;
    block[s + 3] = STACK_CANARY;
    write_initial_context(block, s, entry, arg1, arg2);
    slot->stack = block;
    slot->stack_map = map;
    slot->stack_map_len = map_len;
    slot->asan_fake_stack = nullptr;
    return true;
}

void stack_block_release(void* map, size_t map_len) {
    if (!map) return;
#if PS_ASAN
    // Frames left on the stack keep their poisoning; a later mapping must start clean.
    __asan_unpoison_memory_region(map, map_len);
#endif
    munmap(map, map_len);
}

void switch_to_task(TaskSlot* slot) {
#if PS_ASAN
    __sanitizer_start_switch_fiber(&g_kernel_fake_stack, stack_bottom(slot), stack_size(slot));
#endif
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
    ctx_switch(reinterpret_cast<void**>(&slot->stack[1]), g_kernel_sp);
#if PS_ASAN
    __sanitizer_finish_switch_fiber(slot->asan_fake_stack, &g_kernel_stack_bottom,
                                    &g_kernel_stack_size);
#endif
}

void switch_to_kernel_final(TaskSlot* slot) {
#if PS_ASAN
    __sanitizer_start_switch_fiber(nullptr, g_kernel_stack_bottom, g_kernel_stack_size);
#endif
    ctx_switch(reinterpret_cast<void**>(&slot->stack[1]), g_kernel_sp);
    __builtin_unreachable();
}

void context_task_started() {
#if PS_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &g_kernel_stack_bottom, &g_kernel_stack_size);
#endif
}
