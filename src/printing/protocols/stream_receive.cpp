// Reading a plain connection's print data straight into pooled receive blocks: one recv per
// block, as much as is waiting, without asking first how much that is.
#include <cerrno>
#include <sys/socket.h>

#include "printing/protocols/raw_tcp.h"

namespace {

bool plain_connection(const Stream* st) {
    const Socket* s = st->socket;
    return !st->tls && s && !s->device && s->family != 0 && s->fd >= 0;
}

int end_input(Stream* st, int reason) {
    st->ended = 1;
    st->end_reason = reason;
    return 0;
}

// The previous chunk counts as consumed and is let go, as a refill does.
void drop_chunk(Stream* st) {
    st->consumed += st->chunk.length;
    buffer_release(&st->chunk);
    st->chunk = Buffer{};
}

// The result of a wait for input: 1 to read again, else 0 (st->ended or st->events set).
int after_wait(Stream* st, uint32_t ev, uint32_t mask) {
    if (ev & mask) {
        st->events = ev & mask;
        return 0;
    }
    if (ev & TCP_ERR) return end_input(st, IO_ERROR);
    if (ev & TCP_HUP) return end_input(st, IO_CLOSED);
    if (ev & EV_TIMEOUT) return end_input(st, IO_TIMEOUT);
    return 1;
}

} // namespace

int stream_take_received(Stream* st, Buffer* out) {
    if (!plain_connection(st)) return stream_take_chunk(st, out, 1);
    if (st->ended) return 0;
    drop_chunk(st);
    uint32_t mask = st->event_mask;
    st->events = mask && task_current_id() >= 0 ? task_take_events(mask) : 0;
    if (st->events) return 0;
    Buffer block;
    if (!receive_block_take(&block)) return stream_take_chunk(st, out, 1);
    Socket* s = st->socket;
    for (;;) {
        ssize_t n = recv(s->fd, block.data, static_cast<size_t>(block.size), MSG_DONTWAIT);
        if (n > 0) {
            block.length = n;
            st->consumed += n;
            *out = block;
            net_activity_signal();
            sock_pace_received(s, static_cast<size_t>(n));
            return 1;
        }
        int r = 1;
        if (n == 0)
            r = end_input(st, IO_CLOSED);
        else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            r = end_input(st, IO_ERROR);
        else
            r = after_wait(st, sock_wait_input(s, mask, st->read_timeout), mask);
        if (!r) {
            receive_block_return(&block);
            return 0;
        }
    }
}

bool stream_input_ended(Stream* st) {
    if (st->ended) return st->end_reason == IO_CLOSED;
    if (!plain_connection(st) || st->chunk.length > 0) return false;
    char next;
    if (sock_peek(st->socket, &next, 1) != 0) return false;
    end_input(st, IO_CLOSED);
    return true;
}
