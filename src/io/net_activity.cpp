// The network-activity board signal.
#include "kernel/kernel.h"
#include "io/socket.h"

#include "platform/board_io.h"
#include "platform/platform.h"

#include <climits>

namespace {
int g_project = 0;
Ticks g_last_signal = INT64_MIN; // the tick of the last request sent
} // namespace

void net_set_project(int project) {
    g_project = project;
}

void net_activity_signal() {
    if (g_board_fd < 0) return;
    // The signal lights an LED: one request a tick shows it, one per received chunk would cost
    // the board a request for every 16 KiB.
    Ticks now = clock_ticks();
    if (now == g_last_signal) return;
    g_last_signal = now;
    bool seven = g_project == 297 || g_project == 302 || g_project == 303 || g_project == 304;
    uint32_t value = seven ? 7 : 1;
    // The board's answer is not needed, so nobody waits for it.
    devio_ioctl_posted(g_board_fd, GPIO_NET_ACTIVITY, &value);
}
