// Socket reads and writes in a task: non-blocking calls, waits through the task kernel.
#include "io/socket.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

#include "io/dispatcher.h"
#include "platform/platform.h"

namespace {
constexpr int32_t CHUNK_MIN = 2048;
constexpr int32_t CHUNK_MAX = 16384;
constexpr uint32_t SOCK_WAIT_BITS = TCP_OK | TCP_ERR | TCP_HUP;
// One TCP segment on an Ethernet path, IPv4 or IPv6, with TCP timestamps (1500 - 40 - 20 - 12).
constexpr size_t CLOSE_HOLD_MAX = 1428;

// Takes the caller's events that are already pending; true (events handed back) when any.
bool take_caller_events(uint32_t mask, uint32_t* events) {
    if (!events) return false;
    *events = 0;
    if (!mask || task_current_id() < 0) return false;
    uint32_t got = task_take_events(mask);
    *events = got;
    return got != 0;
}

// After an empty read: wait and classify. 1 means "try again", else the IoResult to return.
int wait_after_no_data(Socket* s, uint32_t mask, int32_t timeout, uint32_t* events, int* result) {
    uint32_t ev = sock_wait_input(s, mask, sock_peer_timeout(s, timeout));
    if (events && (ev & mask)) {
        *events = ev & mask;
        *result = 0;
        return 0;
    }
    if (ev == TCP_OK) return 1;
    *result = (ev & TCP_ERR)      ? IO_ERROR
              : (ev & TCP_HUP)    ? IO_CLOSED
              : (ev & EV_TIMEOUT) ? IO_TIMEOUT
                                  : 0;
    return 0;
}

ssize_t raw_read(Socket* s, void* data, size_t n) {
    if (s->device) return devio_read(s->fd, data, n);
    if (s->family == 0) return read(s->fd, data, n);
    return recv(s->fd, data, n, MSG_DONTWAIT);
}

// A last write before the close that fits one segment waits for the FIN to go with it; a
// longer one goes at once, since MSG_MORE would split it and send its tail on its own.
int close_follows_flag(bool close_follows, size_t n) {
    return close_follows && n <= CLOSE_HOLD_MAX ? MSG_MORE : 0;
}

ssize_t raw_write(Socket* s, const void* data, size_t n) {
    if (s->device) return devio_write(s->fd, data, n);
    if (s->family == 0) return write(s->fd, data, n);
    return send(s->fd, data, n,
                MSG_DONTWAIT | MSG_NOSIGNAL | close_follows_flag(s->close_follows, n));
}

int bytes_waiting(Socket* s, int* waiting) {
    return s->device ? devio_ioctl(s->fd, FIONREAD, waiting) : ioctl(s->fd, FIONREAD, waiting);
}

bool no_data_errno() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

constexpr int NO_DATA = INT_MIN;

// Runs `attempt` until it gives data or a final result, waiting for readability between
// tries. `attempt` returns a count, a final result, or NO_DATA.
template <typename Attempt>
int read_loop(Socket* s, int32_t timeout, uint32_t* events, Attempt attempt) {
    uint32_t mask = events ? *events : 0;
    if (take_caller_events(mask, events)) return 0;
    for (;;) {
        int r = attempt();
        if (r != NO_DATA) return r;
        if (!wait_after_no_data(s, mask, timeout, events, &r)) return r;
    }
}

// Bytes to ask for in one read: a device counts what it holds (CHUNK_MIN when none);
// a network socket is asked for CHUNK_MAX at once, without a count first.
int32_t chunk_size(Socket* s) {
    if (!s->device) return CHUNK_MAX;
    int waiting = 0;
    if (bytes_waiting(s, &waiting) < 0) return -1;
    return waiting <= 0 ? CHUNK_MIN : std::min(waiting, CHUNK_MAX);
}

// A block read only in part gives its unused tail back, so queued chunks hold what they carry.
void fit_to_length(Buffer* b) {
    if (b->length >= b->size / 2) return;
    if (void* smaller = realloc(b->base, static_cast<size_t>(b->length))) {
        b->base = b->data = static_cast<uint8_t*>(smaller);
        b->size = b->length;
    }
}

// Reads what is waiting into a new heap Buffer (CHUNK_MAX bytes at most).
int read_chunk(Socket* s, Buffer* out, int32_t timeout, uint32_t* events) {
    if (!s || s->fd < 0) return IO_ERROR;
    return read_loop(s, timeout, events, [&]() -> int {
        int32_t size = chunk_size(s);
        if (size < 0) return IO_ERROR;
        Buffer b;
        if (!buffer_alloc(&b, size)) return 0;
        ssize_t n = raw_read(s, b.data, static_cast<size_t>(size));
        bool no_data = n < 0 && no_data_errno();
        if (n > 0) {
            b.length = n;
            fit_to_length(&b);
            *out = b;
            return static_cast<int>(n);
        }
        buffer_release(&b);
        if (n == 0) {
            // The peer's input has ended: a close need not wait for it again.
            if (!s->device && s->type == SOCK_STREAM) s->shutdown |= SHUT_BIT_READ;
            return IO_CLOSED;
        }
        return no_data ? NO_DATA : IO_ERROR;
    });
}

bool is_own_address(const Socket* s) {
    if (s->peer.ss_family != AF_INET) return false;
    auto* a4 = reinterpret_cast<const sockaddr_in*>(&s->peer);
    return a4->sin_addr.s_addr == net_local_ipv4();
}

int write_loop(Socket* s, const void* data, size_t n, int nowait, bool datagram) {
    auto* p = static_cast<const uint8_t*>(data);
    size_t count = 0;
    while (count < n) {
        ssize_t r;
        if (datagram && !s->connected)
            r = sendto(s->fd, p + count, n - count, MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&s->peer), s->peer_len);
        else
            r = raw_write(s, p + count, n - count);
        if (r > 0) {
            count += static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && !no_data_errno()) return IO_ERROR;
        if (nowait || task_current_id() < 0) return static_cast<int>(count);
        uint32_t ev = sock_wait(s, 1, 0, s->device ? 0 : PEER_WAIT_LIMIT);
        if (ev == TCP_ERR) return IO_ERROR;
        if (ev == TCP_HUP) return IO_CLOSED;
        if (ev == EV_TIMEOUT) return IO_TIMEOUT; // no room for the whole limit
    }
    return static_cast<int>(count);
}
} // namespace

int32_t sock_peer_timeout(const Socket* s, int32_t timeout) {
    bool connection = s && !s->device && s->type == SOCK_STREAM && s->family != 0;
    return (timeout == 0 && connection) ? PEER_WAIT_LIMIT : timeout;
}

void sock_set_deadline(Socket* s, int32_t within) {
    s->deadline = within > 0 ? clock_ticks() + within : 0;
}

bool sock_deadline_passed(const Socket* s) {
    return s->deadline != 0 && s->deadline <= clock_ticks();
}

void sock_set_pace(Socket* s, int32_t allowance, int32_t rate) {
    bool on = allowance > 0 && rate > 0;
    s->pace_rate = on ? rate : 0;
    s->pace_limit = on ? allowance : 0;
    s->pace_left = s->pace_limit;
}

void sock_pace_received(Socket* s, size_t n) {
    if (!s || s->pace_rate <= 0) return;
    int64_t earned = static_cast<int64_t>(n) * TICKS_PER_SECOND / s->pace_rate;
    s->pace_left = static_cast<int32_t>(std::min<int64_t>(s->pace_limit, s->pace_left + earned));
}

uint32_t sock_wait_input(Socket* s, uint32_t mask, int32_t timeout) {
    if (s->pace_rate <= 0) return sock_wait(s, 0, mask, timeout);
    if (s->pace_left <= 0) return EV_TIMEOUT;
    if (timeout <= 0 || timeout > s->pace_left) timeout = s->pace_left;
    Ticks start = clock_ticks();
    uint32_t ev = sock_wait(s, 0, mask, timeout);
    Ticks waited = std::clamp<Ticks>(clock_ticks() - start, 0, s->pace_left);
    s->pace_left -= static_cast<int32_t>(waited);
    return ev;
}

uint32_t sock_wait(Socket* s, int for_write, uint32_t mask, int32_t timeout) {
    NetDispatcher* d = net_dispatcher();
    if (task_current_id() < 0) return 0;
    if (s->deadline != 0) {
        Ticks left = s->deadline - clock_ticks();
        if (left <= 0) return EV_TIMEOUT;
        if (timeout <= 0 || timeout > left) timeout = static_cast<int32_t>(left);
    }
    s->task = task_current_id();
    if (!s->linked) dispatcher_add_socket(d, s);
    int fd = s->fd;
    if (!(for_write ? set_writefds(d, fd) : set_readfds(d, fd))) return TCP_ERR;
    // Nothing has come from the peer since: a full service may ask an idle head to end.
    if (!for_write) s->input_wait_since = clock_ticks();
    uint32_t ev = task_wait(mask | SOCK_WAIT_BITS, timeout);
    if (!for_write) s->input_wait_since = 0;
    // A socket closed meanwhile by another task left the sets when it was closed.
    if (s->fd != fd) return ev;
    if (for_write)
        clr_writefds(d, fd);
    else
        clr_readfds(d, fd);
    return ev;
}

int stream_fill_from_socket(Socket* s, Buffer* out, int32_t timeout, uint32_t* events) {
    int r = read_chunk(s, out, timeout, events);
    if (r > 0) net_activity_signal();
    return r;
}

int sock_read(Socket* s, void* data, size_t n, int32_t timeout, uint32_t* events) {
    if (!s || s->fd < 0) return IO_ERROR;
    return read_loop(s, timeout, events, [&]() -> int {
        int waiting = 0;
        if (bytes_waiting(s, &waiting) < 0) return IO_ERROR;
        size_t want = std::min(n, static_cast<size_t>(std::max(waiting, 0)));
        if (want == 0) return NO_DATA;
        ssize_t r = raw_read(s, data, want);
        if (r > 0) return static_cast<int>(r);
        return (r == 0 || no_data_errno()) ? NO_DATA : IO_ERROR;
    });
}

int sock_recv_datagram(Socket* s, Buffer* out, int32_t timeout, uint32_t* events) {
    return read_loop(s, timeout, events, [&]() -> int {
        Buffer b;
        if (!buffer_alloc(&b, CHUNK_MIN)) return 0;
        if (!s || s->fd < 0) {
            buffer_release(&b);
            return 0;
        }
        ssize_t n;
        if (s->connected) {
            n = raw_read(s, b.data, CHUNK_MIN);
        } else {
            s->peer_len = sizeof s->peer;
            n = recvfrom(s->fd, b.data, CHUNK_MIN, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&s->peer), &s->peer_len);
        }
        bool no_data = n < 0 && no_data_errno();
        if (n > 0) {
            b.length = n;
            *out = b;
            if (!is_own_address(s)) net_activity_signal();
            return static_cast<int>(n);
        }
        buffer_release(&b);
        if (n == 0) return IO_CLOSED;
        return no_data ? NO_DATA : IO_ERROR;
    });
}

int sock_write_all(Socket* s, const void* data, size_t n, int nowait) {
    if (!s || s->fd < 0) return IO_ERROR;
    return write_loop(s, data, n, nowait, false);
}

int sock_write_wait(Socket* s, const void* data, size_t n, int nowait) {
    return sock_write_all(s, data, n, nowait);
}

int sock_send_datagram(Socket* s, const void* data, size_t n, int nowait) {
    if (!s || s->fd < 0) return IO_ERROR;
    return write_loop(s, data, n, nowait, true);
}

int sock_drop_input(int fd, int reads) {
    static uint8_t discard[SOCK_DRAIN_BUFFER]; // thrown away: one buffer serves every drain
    for (int k = 0; k < reads; ++k) {
        ssize_t n = recv(fd, discard, sizeof discard, MSG_DONTWAIT);
        if (n > 0) continue;
        return n < 0 && no_data_errno() ? k : -1;
    }
    return reads;
}

ssize_t sock_send_before_close(int fd, const void* data, size_t n) {
    return send(fd, data, n, MSG_DONTWAIT | MSG_NOSIGNAL | close_follows_flag(true, n));
}

ssize_t sock_peek(Socket* s, void* data, size_t n) {
    return recv(s->fd, data, n, MSG_PEEK | MSG_DONTWAIT);
}

int sock_peer_present(Socket* s, uint32_t wake_events, int32_t timeout) {
    if (!s) return 0;
    uint8_t probe[4];
    for (;;) {
        ssize_t r = recv(s->fd, probe, sizeof probe, MSG_PEEK | MSG_DONTWAIT);
        if (r > 0) return 1;
        if (r == 0) return 0;
        if (!no_data_errno()) return 0;
        uint32_t ev = sock_wait(s, 0, wake_events, timeout);
        if (ev & (wake_events | EV_TIMEOUT)) return 1;
        if (ev != TCP_OK) return 0;
    }
}
