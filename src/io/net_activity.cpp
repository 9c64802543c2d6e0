// The network-activity board signal.
#include "kernel/kernel.h"
#include "io/net_activity.h"
#include "io/socket.h"
#include "product/board_traits.h"

#include "platform/board_io.h"
#include "platform/platform.h"

#include <climits>

namespace {
int g_project = 0;
Ticks g_last_signal = INT64_MIN; // the tick of the last request sent
bool g_signal_due = false;       // a task's request waits for the loop's next poll

void post_signal() {
    uint32_t value = board_traits_for(uint32_t(g_project)).three_network_leds ? 7 : 1;
    // The board's answer is not needed, so nobody waits for it.
    devio_ioctl_posted(g_board_fd, GPIO_NET_ACTIVITY, &value);
}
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
    // A task's data goes on to the printer first; the loop sends the request when it polls.
    if (task_current_id() >= 0) {
        g_signal_due = true;
        return;
    }
    post_signal();
}

void net_activity_flush() {
    if (!g_signal_due) return;
    g_signal_due = false;
    if (g_board_fd >= 0) post_signal();
}
