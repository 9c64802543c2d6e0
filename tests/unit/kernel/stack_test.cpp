#include "kernel_fixture.h"

#include "kernel/asan.h"
#include "kernel/stack_block.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using StackTest = KernelTest;

void idle_forever(intptr_t, intptr_t) {
    for (;;)
        task_wait(0x80000000u, 0);
}
void ends_at_once(intptr_t, intptr_t) {
    task_exit();
}

// Uses about `depth` KB of stack, then waits.
int deep(int depth) {
    volatile char frame[1024];
    for (int i = 0; i < 1024; ++i)
        frame[i] = static_cast<char>(depth);
    if (depth > 1) return deep(depth - 1) + frame[0];
    task_wait(0x4, 0);
    return frame[0];
}
void deep_task(intptr_t depth, intptr_t) {
    deep(static_cast<int>(depth));
    task_exit();
}

// Recurses until it runs off the bottom of its stack.
volatile bool g_recurse = true;
int without_end(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return g_recurse ? without_end(depth + 1) + frame[0] : frame[0];
}
void overflowing_task(intptr_t, intptr_t) {
    without_end(0);
    task_exit();
}

size_t page_size() {
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Pages of the block's stack words (3 to S+1) that are in memory.
size_t resident_stack_pages(const StackWord* block) {
    size_t page = page_size();
    auto lo = reinterpret_cast<uintptr_t>(block + 3) & ~(page - 1);
    auto hi = reinterpret_cast<uintptr_t>(block + block[0] + 2);
    std::vector<unsigned char> in_core((hi - lo + page - 1) / page);
    if (mincore(reinterpret_cast<void*>(lo), hi - lo, in_core.data()) != 0) return SIZE_MAX;
    size_t resident = 0;
    for (unsigned char c : in_core)
        resident += c & 1;
    return resident;
}

TEST_F(StackTest, BlockLayoutHoldsSizeCanariesFillAndSavedPosition) {
    int id = task_create(idle_forever, 1000, 0, 0, "idle");
    const StackWord* block = task_slot(id)->stack;
    StackWord s = block[0];
    EXPECT_GE(s, 4000u); // 4 words per unit of the stack argument
    EXPECT_EQ(block[2], STACK_CANARY);
    EXPECT_EQ(block[3], STACK_FILL);
    EXPECT_EQ(block[s + 2], 0u);
    EXPECT_EQ(block[s + 3], STACK_CANARY);
    run_ready();
    auto sp = reinterpret_cast<const StackWord*>(block[1]);
    EXPECT_GT(sp, block);
    EXPECT_LT(sp, block + s);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(task_stack_check("idle", block, sp));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Permissions of the mapping that holds an address, from /proc/self/maps ("" when none).
std::string mapping_permissions(const void* address) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    auto target = reinterpret_cast<uintptr_t>(address);
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        char perms[5] = {};
        if (sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) == 3 && target >= lo &&
            target < hi)
            return perms;
    }
    return "";
}

TEST_F(StackTest, NewStackHasOnlyThePagesItsTaskTouchedInMemory) {
    stack_blocks_drop_kept(); // a fresh mapping
    int id = task_create(idle_forever, 16384, 0, 0, "idle");
    const StackWord* block = task_slot(id)->stack;
    size_t pages = (block[0] * sizeof(StackWord) + page_size() - 1) / page_size();
    ASSERT_GE(pages, 16u);
    run_ready();
    // The header page, the initial context and the task's few frames at the top.
    EXPECT_LE(resident_stack_pages(block), 4u) << "of " << pages;
    // The statistics leave untouched pages alone too.
    char out[4096];
    task_stats_page(out, sizeof out, 2);
    EXPECT_LE(resident_stack_pages(block), 4u) << "of " << pages;
    EXPECT_LT(task_stack_used(block), static_cast<int>(block[0]) / 4);
}

TEST_F(StackTest, EndedTaskStackGoesToTheNextTaskClean) {
    int first = task_create(deep_task, 4000, 8, 0, "deep");
    run_ready();
    const StackWord* block = task_slot(first)->stack;
    int used_deep = task_stack_used(block);
    task_signal(first, 0x4);
    run_ready();
    ASSERT_EQ(task_find("deep"), -1);
    EXPECT_GE(stack_blocks_kept(), 1);

    int next = task_create(deep_task, 4000, 1, 0, "shallow");
    EXPECT_EQ(task_slot(next)->stack, block); // the same block, newest kept first
    EXPECT_EQ(block[0], stack_words_for(4000));
    EXPECT_EQ(block[2], STACK_CANARY);
    EXPECT_EQ(block[block[0] + 3], STACK_CANARY);
    run_ready();
    // The statistics count the new task's words only: the old frames were cleared.
    int used_shallow = task_stack_used(block);
    EXPECT_GE(used_deep - used_shallow, 4 * 1024 / static_cast<int>(sizeof(StackWord)));
    task_signal(next, 0x4);
    run_ready();
    EXPECT_EQ(task_find("shallow"), -1);
}

// Runs deep_task(depth) to its end on a new task; the task's stack block, which is kept.
const StackWord* run_to_end(int depth, int* used) {
    using Turns = FakeKernelClock;
    int id = task_create(deep_task, 16384, depth, 0, "deep");
    const StackWord* block = task_slot(id)->stack;
    Turns::run_ready();
    *used = task_stack_used(block);
    task_signal(id, 0x4);
    Turns::run_ready();
    EXPECT_EQ(task_find("deep"), -1);
    return block;
}

// The clean-up of an ended task reads only the pages its tasks touched: on a kernel that gives a
// read of an untouched page a page of its own, reading the rest would make the whole block
// resident. A task that goes deeper than the block's earlier ones is still cleared whole.
TEST_F(StackTest, KeptStackHasOnlyThePagesItsTasksTouchedInMemory) {
    stack_blocks_drop_kept(); // a fresh mapping
    const size_t kb = 1024 / sizeof(StackWord);
    size_t page_kb = page_size() / 1024;
    const StackWord* block = nullptr;
    int used_shallow = 0;
    int deepest = 0;
    for (int depth : {1, 1, 12, 2, 1}) {
        int used = 0;
        const StackWord* ran_on = run_to_end(depth, &used);
        if (block) {
            EXPECT_EQ(ran_on, block) << "depth " << depth; // the kept block again
        }
        block = ran_on;
        size_t pages = (block[0] * sizeof(StackWord) + page_size() - 1) / page_size();
        ASSERT_GE(pages, 64u);
        // The header's page and the deepest task's frames, which stay: a few pages, of 64 or more.
        deepest = std::max(deepest, depth);
        size_t frame_pages = static_cast<size_t>(deepest) / page_kb;
        EXPECT_LE(resident_stack_pages(block), 5 + frame_pages) << "depth " << depth;
        EXPECT_GE(resident_stack_pages(block), 1 + frame_pages) << "depth " << depth;
        if (depth == 1 && used_shallow == 0) used_shallow = used;
        // Each task counts its own words only: none of a deeper one before it. Eleven more 1 KB
        // frames; the compiler may lay the recursion's frames out a little tighter.
        if (depth == 1) {
            EXPECT_EQ(used, used_shallow);
        }
        if (depth == 12) {
            EXPECT_GE(used - used_shallow, static_cast<int>(8 * kb));
        }
    }
}

TEST_F(StackTest, KeptStacksAreBoundedAndOnlyGoToTasksOfTheirSize) {
    std::vector<int> ids;
    for (int i = 0; i < 20; ++i)
        ids.push_back(task_create(idle_forever, 300, 0, 0, "idle"));
    run_ready();
    const StackWord* small = task_slot(ids[0])->stack;
    task_kernel_reset(); // all twenty end
    EXPECT_LE(stack_blocks_kept(), 8);
    EXPECT_GE(stack_blocks_kept(), 1);
    int big = task_create(idle_forever, 5000, 0, 0, "big");
    EXPECT_NE(task_slot(big)->stack, small);
    EXPECT_EQ(task_slot(big)->stack[0], stack_words_for(5000));
}

TEST_F(StackTest, GuardPageLiesBelowTheBlock) {
    int id = task_create(idle_forever, 256, 0, 0, "idle");
    const StackWord* block = task_slot(id)->stack;
    EXPECT_EQ(mapping_permissions(block).substr(0, 2), "rw");
    EXPECT_EQ(mapping_permissions(reinterpret_cast<const char*>(block) - 1).substr(0, 3), "---");
}

TEST_F(StackTest, DeeperTaskUsesMoreWords) {
    // The deeper task runs first, so one-time costs (lazy binding) cannot favour it.
    int deeper = task_create(deep_task, 4000, 8, 0, "deeper");
    int shallow = task_create(deep_task, 4000, 1, 0, "shallow");
    run_ready();
    int used_shallow = task_stack_used(task_slot(shallow)->stack);
    int used_deeper = task_stack_used(task_slot(deeper)->stack);
    // Seven more 1 KB frames; call paths below them differ a little between the two.
    EXPECT_GE(used_deeper - used_shallow, 4 * 1024 / static_cast<int>(sizeof(StackWord)));
    task_signal(shallow, 0x4);
    task_signal(deeper, 0x4);
    run_ready();
    EXPECT_EQ(task_find("deeper"), -1);
}

// A task that runs off a reused stack faults on the guard page below it.
TEST_F(StackTest, GuardPageOfAReusedStackStillFaults) {
    int first = task_create(ends_at_once, 256, 0, 0, "first");
    const StackWord* kept = task_slot(first)->stack;
    run_ready();
    auto overflow_on_kept_stack = [kept] {
        int id = task_create(overflowing_task, 256, 0, 0, "overflow");
        if (task_slot(id)->stack != kept) _exit(0); // not reused: no death, the test fails
        run_ready();
    };
#if PS_ASAN
    EXPECT_DEATH(overflow_on_kept_stack(), "AddressSanitizer");
#else
    EXPECT_EXIT(overflow_on_kept_stack(), testing::KilledBySignal(SIGSEGV), "");
#endif
}

TEST_F(StackTest, PositionOutsideTheBlockPrintsTheOverflowMessage) {
    std::vector<StackWord> block(16 + 4, STACK_FILL);
    block[0] = 16;
    struct Case {
        long offset; // saved position as words from the block start
        bool ok;
    };
    const Case cases[] = {{0, false}, {-4, false}, {1, true}, {15, true}, {16, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const StackWord* sp = block.data() + c.offset;
        testing::internal::CaptureStdout();
        EXPECT_EQ(task_stack_check("spooler", block.data(), sp), c.ok);
        std::string out = testing::internal::GetCapturedStdout();
        std::string expected = c.ok ? ""
                                    : "ERROR: stack overflow in task spooler (need " +
                                          std::to_string(19 - c.offset) + ", have 16 words)\n";
        EXPECT_EQ(out, expected);
    }
}

} // namespace
