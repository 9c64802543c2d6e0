// The raw frame layer: task frames from the kernel on, then its buffers and the interface
// statistics once the parameters are loaded.
#include "app/install.h"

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
    {{}, StartPhase::Kernel, "task frames", raw_frame_provide_task_frames},
    {{}, StartPhase::Buffers, "frame pool", make_frame_pool},
    {{}, StartPhase::Buffers, "interface statistics", netif_stats_init},
};

} // namespace

void install_frames() {
    for (StartStep& step : g_steps)
        start_step_add(&step);
}
