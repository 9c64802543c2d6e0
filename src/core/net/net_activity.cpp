// The network-activity board signal.
#include "core/net/socket.h"

#include "platform/board_io.h"
#include "platform/platform.h"

namespace {
int g_project = 0;
}

void net_set_project(int project) {
    g_project = project;
}

void net_activity_signal() {
    if (g_board_fd < 0) return;
    bool seven = g_project == 297 || g_project == 302 || g_project == 303 || g_project == 304;
    uint32_t value = seven ? 7 : 1;
    // Raised for every chunk: the board's answer is not needed, so nobody waits for it.
    devio_ioctl_posted(g_board_fd, GPIO_NET_ACTIVITY, &value);
}
