// The stack switch keeps every register the calling convention says a call preserves.
#include "kernel_fixture.h"

#include <cstring>

namespace {

using ContextTest = KernelTest;

void no_pause() {}
void (*volatile g_no_pause)() = no_pause;

// Integer and floating-point values that stay live across every pause, so that they sit in
// callee-saved registers (general and floating-point) while other code runs.
double churn(intptr_t seed, void (*pause)()) {
    double d0 = static_cast<double>(seed), d1 = d0 * 0.5, d2 = d0 + 0.25, d3 = d0 - 1.5;
    double d4 = d0 * 3.0, d5 = 1.0 / (d0 + 1.0), d6 = d0 * d0, d7 = d0 + 7.125;
    uint32_t i0 = static_cast<uint32_t>(seed), i1 = i0 * 3, i2 = i0 ^ 0x5a5a, i3 = i0 + 11;
    uint32_t i4 = i0 * 7, i5 = ~i0, i6 = i0 << 3, i7 = i0 + 99;
    for (int round = 0; round < 40; ++round) {
        pause();
        d0 = d0 * 1.0001 + d1;
        d1 = d1 - d2 * 0.5;
        d2 = d2 + d3 * 0.25;
        d3 = d3 * 0.999 - d4 * 0.001;
        d4 = d4 + d5;
        d5 = d5 * 1.5 - d6 * 1e-9;
        d6 = d6 * 0.5 + d7;
        d7 = d7 - d0 * 1e-3;
        i0 = i0 * 31 + i1;
        i1 = i1 ^ (i2 >> 3);
        i2 = i2 + i3 * 5;
        i3 = i3 * 17 + i4;
        i4 = i4 ^ (i5 << 1);
        i5 = i5 + i6;
        i6 = i6 * 13 + i7;
        i7 = i7 ^ i0;
    }
    return d0 + d1 + d2 + d3 + d4 + d5 + d6 + d7 + (i0 ^ i1 ^ i2 ^ i3 ^ i4 ^ i5 ^ i6 ^ i7);
}

struct ChurnResult {
    intptr_t seed;
    double value = 0;
};

void churn_task(intptr_t arg1, intptr_t) {
    auto* r = reinterpret_cast<ChurnResult*>(arg1);
    r->value = churn(r->seed, task_yield);
    task_exit();
}

void one_turn() {
    task_schedule();
}

TEST_F(ContextTest, CalleeSavedRegistersSurviveEverySwitch) {
    // Three tasks yield to each other 40 times each; the kernel context keeps values of its
    // own live across the scheduler turns that run them.
    ChurnResult results[] = {{3}, {1000}, {-77}};
    for (ChurnResult& r : results)
        ASSERT_GE(task_create(churn_task, 256, reinterpret_cast<intptr_t>(&r), 0, "churn"), 0);
    double kernel = churn(5, one_turn);
    run_ready();
    ASSERT_EQ(task_ready_count(), 0);
    double kernel_expected = churn(5, g_no_pause);
    EXPECT_EQ(std::memcmp(&kernel, &kernel_expected, sizeof(double)), 0);
    for (const ChurnResult& r : results) {
        SCOPED_TRACE(r.seed);
        double expected = churn(r.seed, g_no_pause);
        EXPECT_EQ(std::memcmp(&r.value, &expected, sizeof(double)), 0)
            << r.value << " != " << expected;
    }
}

} // namespace
