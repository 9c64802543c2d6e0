/*
 * Checks the memory block behind a task's stack: its bookkeeping words, the page below it, the
 * count of used words and the test of a saved position. The task bodies park in task_wait, so
 * their blocks can still be read through task_slot after run_ready has given them their turns. The
 * last test needs no task and builds a block by hand in the same layout.
 */
#include "kernel_fixture.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using StackTest = KernelTest;

void idle_forever(intptr_t, intptr_t) {
    // The loop sends the task back to waiting whenever task_wait returns, so the body never ends.
    for (;;)
        task_wait(0x80000000u, 0);
}

// Uses about `depth` KB of stack, then waits.
int deep(int depth) {
    // Volatile makes the compiler keep the writes, so each level really touches its 1 KB.
    volatile char frame[1024];
    for (int i = 0; i < 1024; ++i)
        frame[i] = static_cast<char>(depth);
    // Reading frame after the call keeps this level's frame alive while the deeper ones run; depth
    // 8 thus holds eight frames at once.
    if (depth > 1) return deep(depth - 1) + frame[0];
    task_wait(0x4, 0);
    return frame[0];
}
void deep_task(intptr_t depth, intptr_t) {
    deep(static_cast<int>(depth));
    task_exit();
}

TEST_F(StackTest, BlockLayoutHoldsSizeCanariesFillAndSavedPosition) {
    int id = task_create(idle_forever, 1000, 0, 0, "idle");
    const StackWord* block = task_slot(id)->stack;
    StackWord s = block[0];
    EXPECT_GE(s, 4000u); // 4 words per unit of the stack argument
    EXPECT_EQ(block[2], STACK_CANARY);
    EXPECT_EQ(block[3], STACK_FILL);
    // The closing words sit at s + 2 and s + 3, so the block spans s + 4 words.
    EXPECT_EQ(block[s + 2], 0u);
    EXPECT_EQ(block[s + 3], STACK_CANARY);
    run_ready();
    // Read only after run_ready, when the task has run and stopped in its wait.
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
        // The range is half open: hi is the first address past the mapping.
        if (sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) == 3 && target >= lo &&
            target < hi)
            return perms;
    }
    return "";
}

TEST_F(StackTest, GuardPageLiesBelowTheBlock) {
    int id = task_create(idle_forever, 256, 0, 0, "idle");
    const StackWord* block = task_slot(id)->stack;
    EXPECT_EQ(mapping_permissions(block).substr(0, 2), "rw");
    // One byte below the block must be mapped with no access at all. An unmapped address gives ""
    // and fails here too.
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
    // Wakes both tasks from the wait in deep, so they unwind and reach task_exit.
    task_signal(shallow, 0x4);
    task_signal(deeper, 0x4);
    run_ready();
    EXPECT_EQ(task_find("deeper"), -1);
}

TEST_F(StackTest, PositionOutsideTheBlockPrintsTheOverflowMessage) {
    // 16 usable words plus the 4 extra ones of the layout.
    std::vector<StackWord> block(16 + 4, STACK_FILL);
    block[0] = 16;
    struct Case {
        long offset; // saved position as words from the block start
        bool ok;
    };
    // Only positions strictly inside are accepted: 1 and 15 pass, while 0 and 16, the bounds
    // themselves, do not.
    const Case cases[] = {{0, false}, {-4, false}, {1, true}, {15, true}, {16, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const StackWord* sp = block.data() + c.offset;
        testing::internal::CaptureStdout();
        EXPECT_EQ(task_stack_check("spooler", block.data(), sp), c.ok);
        std::string out = testing::internal::GetCapturedStdout();
        // The need is counted from the position up to word 19, the last of the block: offset -4
        // gives 23, 0 gives 19 and 16 gives 3.
        std::string expected = c.ok ? ""
                                    : "ERROR: stack overflow in task spooler (need " +
                                          std::to_string(19 - c.offset) + ", have 16 words)\n";
        EXPECT_EQ(out, expected);
    }
}

} // namespace
