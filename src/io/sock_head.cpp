// What a connection's head tells a full service: its first bytes, and whose turn it is (from
// the system's own record of its traffic).
#include <cstddef>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "io/socket.h"

bool sock_peer_answered(const Socket* s) {
    if (!s || s->fd < 0 || s->type != SOCK_STREAM) return false;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(s->fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
    // Both are milliseconds ago: what we sent is no older than what we received.
    return info.tcpi_bytes_received > 0 && info.tcpi_last_data_sent <= info.tcpi_last_data_recv;
}

void sock_keep_head(Socket* s, const uint8_t* data, size_t n) {
    size_t room = SOCK_HEAD_START - s->head_length;
    size_t k = n < room ? n : room;
    for (size_t i = 0; i < k; ++i)
        s->head_start[s->head_length + i] = data[i];
    s->head_length = static_cast<uint8_t>(s->head_length + k);
}
