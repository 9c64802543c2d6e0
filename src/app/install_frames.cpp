// The raw frame layer: every task's frame, then its buffers and the interface statistics
// once the parameters are loaded.
#include "app/install.h"

#include "kernel/kernel.h"
#include "runtime/start_steps.h"
#include "net/frame/frame_pool.h"
#include "net/frame/netif_stats.h"
#include "net/frame/raw_frame.h"

#include <cstdio>

namespace {

// The raw frame layer's buffers; its receive loop and transmit path stay unused.
void make_frame_pool() {
    if (!raw_pool_init()) fprintf(stderr, "raw frame pool: out of memory\n");
}

StartStep g_steps[] = {
    {.phase = StartPhase::Buffers, .name = "frame pool", .run = make_frame_pool},
    {.phase = StartPhase::Buffers, .name = "interface statistics", .run = netif_stats_init},
};

} // namespace

void install_frames() {
    task_context_provider_add(raw_frame_task_frames());
    for (StartStep& step : g_steps)
        start_step_add(&step);
}
