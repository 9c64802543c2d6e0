// Task switches per second of the cooperative kernel against swapcontext, in one run.
// One scheduler turn that resumes a yielding task is two switches (kernel -> task -> kernel);
// one swapcontext round trip is two swapcontext calls.
#include "core/kernel/kernel.h"

#include <chrono>
#include <cstdio>
#include <ucontext.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr long ROUNDS = 2'000'000;
constexpr long CLOCKED_ROUNDS = 300'000; // each turn reads the clock twice (system calls)

Ticks g_fake_ticks = 0;
Ticks fake_clock() {
    return g_fake_ticks;
}

void yielder(intptr_t, intptr_t) {
    for (;;)
        task_yield();
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Switches per second through task_schedule / task_yield.
double kernel_rate(bool real_clock) {
    clock_set_source(real_clock ? nullptr : fake_clock);
    task_kernel_reset();
    task_create(yielder, 1024, 0, 0, "yielder");
    task_schedule(); // first start outside the measurement
    long rounds = real_clock ? CLOCKED_ROUNDS : ROUNDS;
    auto start = Clock::now();
    for (long i = 0; i < rounds; ++i)
        task_schedule();
    double elapsed = seconds_since(start);
    task_kernel_reset();
    clock_set_source(nullptr);
    return 2.0 * rounds / elapsed;
}

ucontext_t g_main_ctx;
ucontext_t g_peer_ctx;
char g_peer_stack[64 * 1024];

void peer() {
    for (;;)
        swapcontext(&g_peer_ctx, &g_main_ctx);
}

double swapcontext_rate() {
    getcontext(&g_peer_ctx);
    g_peer_ctx.uc_stack.ss_sp = g_peer_stack;
    g_peer_ctx.uc_stack.ss_size = sizeof g_peer_stack;
    g_peer_ctx.uc_link = nullptr;
    makecontext(&g_peer_ctx, peer, 0);
    swapcontext(&g_main_ctx, &g_peer_ctx);
    auto start = Clock::now();
    for (long i = 0; i < ROUNDS; ++i)
        swapcontext(&g_main_ctx, &g_peer_ctx);
    double elapsed = seconds_since(start);
    return 2.0 * ROUNDS / elapsed;
}

} // namespace

int main() {
    task_kernel_init();
    double kernel = kernel_rate(false);
    double kernel_real_clock = kernel_rate(true);
    double swap = swapcontext_rate();
    printf("task kernel (switch only):         %12.0f switches/s\n", kernel);
    printf("task kernel (with clock reads):    %12.0f switches/s\n", kernel_real_clock);
    printf("swapcontext:                       %12.0f switches/s\n", swap);
    printf("ratio kernel/swapcontext:          %12.2f\n", kernel / swap);
    printf("ratio kernel+clock/swapcontext:    %12.2f\n", kernel_real_clock / swap);
    return 0;
}
