// Task stack blocks and their free list.
#include "kernel/stack_block.h"

#include "kernel/asan.h"
#include "kernel/context.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The smallest stack a task gets: library calls need a few KB.
constexpr size_t MIN_STACK_WORDS = 2048;
#if PS_ASAN
constexpr size_t ASAN_STACK_FACTOR = 4; // instrumented frames are several times larger
#else
constexpr size_t ASAN_STACK_FACTOR = 1;
#endif

// Ended tasks' blocks kept for the next tasks, newest last (taken newest first).
constexpr int KEPT_MAX = 8;
struct KeptBlock {
    void* map;
    size_t map_len;
    size_t words;
};
KeptBlock g_kept[KEPT_MAX];
int g_kept_count = 0;

size_t page_size() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

StackWord* block_of(void* map) {
    return reinterpret_cast<StackWord*>(static_cast<char*>(map) + page_size());
}

void* map_new(size_t map_len) {
    void* map = mmap(nullptr, map_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    if (mprotect(map, page_size(), PROT_NONE) != 0) { // guard page below the stack
        munmap(map, map_len);
        return nullptr;
    }
    return map;
}

// Newest kept block of exactly `words` stack words, taken off the list; null when none.
void* take_kept(size_t words) {
    for (int i = g_kept_count - 1; i >= 0; --i) {
        if (g_kept[i].words != words) continue;
        void* map = g_kept[i].map;
        for (int j = i; j + 1 < g_kept_count; ++j)
            g_kept[j] = g_kept[j + 1];
        --g_kept_count;
        return map;
    }
    return nullptr;
}

// Sixteen bytes of stack words, or-ed in one vector instruction where the target has them.
using WordVector = StackWord __attribute__((vector_size(16)));
constexpr size_t VECTOR_WORDS = sizeof(WordVector) / sizeof(StackWord);
constexpr size_t STEP_VECTORS = 32; // looked at together: 512 bytes a step

// Whether every word of one step from `at` (aligned to a step) is zero.
__attribute__((no_sanitize_address)) bool step_clear(const StackWord* at) {
    const auto* v = reinterpret_cast<const WordVector*>(at);
    WordVector a = v[0], b = v[1], c = v[2], d = v[3]; // four chains: loads need not wait
    for (size_t i = 4; i < STEP_VECTORS; i += 4) {
        a |= v[i];
        b |= v[i + 1];
        c |= v[i + 2];
        d |= v[i + 3];
    }
    WordVector any = (a | b) | (c | d);
    StackWord all = 0;
    for (size_t i = 0; i < VECTOR_WORDS; ++i)
        all |= any[i];
    return all == 0;
}

// First word in [from, to) that is not zero, or `to`. Reads a suspended task's stack, whose
// frames the sanitizer may still hold poisoned. A page no task ever touched reads as the
// kernel's one zero page, which takes no memory: the clean-up of every ended task looks
// without a system call.
__attribute__((no_sanitize_address)) size_t first_written(const StackWord* block, size_t from,
                                                          size_t to) {
    static_assert(STACK_FILL == 0, "words are or-ed together to look for a written one");
    constexpr size_t STEP = STEP_VECTORS * VECTOR_WORDS;
    while (from < to && from % STEP != 0 && block[from] == STACK_FILL)
        ++from;
    while (from % STEP == 0 && from + STEP <= to && step_clear(block + from))
        from += STEP;
    while (from < to && block[from] == STACK_FILL)
        ++from;
    return from;
}

// Same, skipping the pages that were never touched without reading them (mincore), so that the
// statistics page leaves a new task's stack as its task made it.
size_t first_written_mapped(const StackWord* block, size_t from, size_t to) {
    const uintptr_t page = page_size();
    const auto base = reinterpret_cast<uintptr_t>(block);
    const uintptr_t end = reinterpret_cast<uintptr_t>(block + to);
    uintptr_t at = reinterpret_cast<uintptr_t>(block + from) & ~(page - 1);
    unsigned char in_core[64];
    while (at < end) {
        size_t pages = (end - at + page - 1) / page;
        if (pages > sizeof in_core) pages = sizeof in_core;
        if (mincore(reinterpret_cast<void*>(at), pages * page, in_core) != 0)
            memset(in_core, 1, pages); // cannot tell: read every page
        for (size_t p = 0; p < pages; ++p, at += page) {
            if (!(in_core[p] & 1)) continue;
            // Words of the block that lie in this page.
            size_t lo = at <= base ? 0 : (at - base) / sizeof(StackWord);
            size_t hi = (at + page - base) / sizeof(StackWord);
            if (lo < from) lo = from;
            if (hi > to) hi = to;
            size_t found = first_written(block, lo, hi);
            if (found < hi) return found;
        }
    }
    return to;
}

// Word S+4, past the upper canary: the lowest stack word the block's tasks are known to have
// written (0 in a new mapping: none known). Every page from that word's page up is in memory.
StackWord& deepest_known(StackWord* block) {
    return block[block[0] + 4];
}

// First stack word (3 .. S+1) the ended task wrote, reading only pages known to be in memory: on
// a kernel that gives a read of an untouched page a page of its own, reading the rest of the
// block would make it all resident. The pages below the deepest word known are looked at only
// when the task wrote below that word (it went deeper than the ones before it) or no word is
// known yet, and then through mincore: no system call for a task no deeper than the ones before.
// A task that went deeper writing nothing between that word and its page's start is missed: its
// deeper words stay, counted in the statistics of the block's next tasks until one goes deeper.
size_t first_written_by_task(StackWord* block) {
    const size_t top = block[0] + 2;
    const size_t deepest = deepest_known(block);
    if (deepest < 3 || deepest >= top) return first_written_mapped(block, 3, top);
    const size_t page_words = page_size() / sizeof(StackWord);
    size_t in_memory = deepest / page_words * page_words; // the block starts a page
    if (in_memory < 3) in_memory = 3;
    size_t low = first_written(block, in_memory, top);
    if (low >= deepest || in_memory == 3) return low;
    size_t below = first_written_mapped(block, 3, in_memory);
    return below < in_memory ? below : low;
}

// Clears every stack word the ended task wrote, so that the block reads as a fresh one, and
// notes how deep the block's tasks have written.
void scrub(void* map) {
    StackWord* block = block_of(map);
    size_t low = first_written_by_task(block);
    size_t top = block[0] + 2;
    memset(block + low, 0, (top + 1 - low) * sizeof(StackWord)); // with the zero word S+2
    StackWord& deepest = deepest_known(block);
    if (deepest < 3 || deepest >= top || low < deepest) deepest = low;
}

} // namespace

size_t stack_words_for(int stack_arg) {
    size_t words = stack_arg > 0 ? 4 * static_cast<size_t>(stack_arg) : 0;
    if (words < MIN_STACK_WORDS) words = MIN_STACK_WORDS;
    return words * ASAN_STACK_FACTOR;
}

bool stack_block_create(TaskSlot* slot, size_t s, TaskEntry entry, intptr_t arg1, intptr_t arg2) {
    size_t page = page_size();
    size_t block_bytes = (s + 5) * sizeof(StackWord); // the layout's S + 4 words and deepest_known
    size_t map_len = page + (block_bytes + page - 1) / page * page;
    void* map = take_kept(s);
    if (!map) map = map_new(map_len);
    if (!map) return false;
    StackWord* block = block_of(map);
    block[0] = s;
    block[2] = STACK_CANARY;
    block[s + 2] = 0;
    block[s + 3] = STACK_CANARY;
    // The stack grows downwards from word S+1; its two top words stay 0.
    block[1] = reinterpret_cast<StackWord>(context_initial_frame(block + s + 2, entry, arg1, arg2));
    slot->stack = block;
    slot->stack_map = map;
    slot->stack_map_len = map_len;
    slot->asan_fake_stack = nullptr;
    return true;
}

void stack_block_release(void* map, size_t map_len) {
    if (!map) return;
#if PS_ASAN
    // Frames left on the stack keep their poisoning; the next task must start clean.
    __asan_unpoison_memory_region(map, map_len);
#endif
    StackWord* block = block_of(map);
    // A task that ran over its lower canary may have overwritten the header too: not kept.
    if (g_kept_count == KEPT_MAX || block[2] != STACK_CANARY) {
        munmap(map, map_len);
        return;
    }
    size_t words = block[0];
    scrub(map);
    g_kept[g_kept_count++] = {map, map_len, words};
}

int stack_blocks_kept() {
    return g_kept_count;
}

void stack_blocks_drop_kept() {
    while (g_kept_count > 0) {
        --g_kept_count;
        munmap(g_kept[g_kept_count].map, g_kept[g_kept_count].map_len);
    }
}

size_t stack_words_untouched(const StackWord* block) {
    size_t s = block[0];
    return first_written_mapped(block, 3, 3 + (s - 1)) - 3;
}
