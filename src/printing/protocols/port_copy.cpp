// The descriptor copy: a raw connection's data straight to a port's device descriptor, and
// the device's replies back to the connection.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "params/params.h"
#include "printing/ports/ports.h"
#include "printing/protocols/raw_tcp.h"

namespace {

// Moves print data from a client connection to a device descriptor one step at a time, and carries
// printer replies the other way between steps. tcp_port_copy runs the loop: it makes the current
// task the owner of the device socket, so that port_socket_event can wake it, then alternates
// sendfile_step with replies_to_peer. The time-out rests on a per-task activity time, set when the
// copy starts and after each successful write. The print channel record is updated alongside with
// the peer and the latest traffic.
PrintChannel& g_channel = *print_channel();
Ticks g_last_activity[TASK_MAX]; // per copying task

Ticks& last_activity() {
    // Callers without a task number inside the table share this one slot.
    static Ticks kernel_slot = 0;
    int id = task_current_id();
    return (id >= 0 && id < TASK_MAX) ? g_last_activity[id] : kernel_slot;
}

// Reads errno, so it must directly follow the failed call. An interrupted call counts as no data,
// which keeps the copy alive.
bool no_data() {
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void note_peer(const Socket* connection) {
    // Cleared first, so that an address of another family does not leave the previous client's
    // values behind.
    g_channel.peer_ipv4 = 0;
    g_channel.peer_port = 0;
    const auto* sa = reinterpret_cast<const sockaddr*>(&connection->peer);
    if (sa->sa_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(sa);
        g_channel.peer_ipv4 = ntohl(a->sin_addr.s_addr);
        g_channel.peer_port = ntohs(a->sin_port);
    } else if (sa->sa_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(sa);
        const uint8_t* b = a->sin6_addr.s6_addr;
        bool mapped = IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) || IN6_IS_ADDR_V4COMPAT(&a->sin6_addr);
        // An IPv4 address carried in IPv6 sits in the last four bytes: 10, 0, 0, 5 become
        // 0x0A000005. Other IPv6 peers keep 0 here but still get their port noted.
        if (mapped)
            g_channel.peer_ipv4 = (uint32_t(b[12]) << 24) | (b[13] << 16) | (b[14] << 8) | b[15];
        g_channel.peer_port = ntohs(a->sin6_port);
    }
}

// Moves what the port received back to the connection; false when that failed.
bool replies_to_peer(Socket* connection, int port) {
    Buffer chunk;
    while (port_next_received(port, &chunk)) {
        g_channel.last_activity = clock_ticks();
        int r = chunk.length > 0
                    ? sock_write_all(connection, chunk.data, static_cast<size_t>(chunk.length), 0)
                    : 0;
        // Consumed before the result is tested, so the port gets its chunk back even when the
        // write failed.
        port_consume_received(port, &chunk);
        if (r < 0) return false;
    }
    return true;
}

} // namespace

void port_socket_event(int, int readable, void* data) {
    auto* s = static_cast<Socket*>(data);
    // A negative task means that nobody owns the socket, so there is no one to signal.
    if (!s || s->task < 0) return;
    task_signal(s->task, readable ? EV_PORT_DATA : EV_RAWTCP);
}

int sendfile_step(Socket* c, int out_fd, int32_t timeout, uint32_t* events) {
    // In and out: on entry the events the caller wants to be interrupted by, on return those that
    // came. A null pointer gives mask 0, which keeps the later stores through it from being
    // reached.
    uint32_t mask = events ? *events : 0;
    if (events) *events = 0;
    for (;;) {
        // Events are looked at before the data, so a cancel is noticed even while input keeps
        // coming.
        uint32_t pending = mask ? task_take_events(mask) : 0;
        if (pending) {
            *events = pending;
            return 0;
        }
        // Read and write (sendfile cannot read from a socket): the bytes are peeked, and only
        // what the descriptor took leaves the connection.
        static uint8_t scratch[COPY_STEP_MAX]; // one daemon thread, no wait in between
        ssize_t got = recv(c->fd, scratch, sizeof scratch, MSG_DONTWAIT | MSG_PEEK);
        if (got == 0) return IO_CLOSED;
        if (got < 0) {
            if (!no_data()) return IO_ERROR;
            if (!sock_peer_present(c, 0, 1)) return IO_CLOSED;
            // Counts from the last successful write: with activity at tick 1000 and a time-out of
            // 500, tick 1501 is the first to give up. A time-out of 0 turns this check off.
            if (timeout > 0 && last_activity() + timeout < clock_ticks()) return IO_TIMEOUT;
            return 0;
        }
        ssize_t put = write(out_fd, scratch, static_cast<size_t>(got));
        if (put > 0) {
            // Drops what was written: if 32768 bytes were peeked and 10000 taken, the other 22768
            // are peeked again by the next step.
            recv(c->fd, scratch, static_cast<size_t>(put), MSG_DONTWAIT);
            net_activity_signal();
            last_activity() = clock_ticks();
            return static_cast<int>(put);
        }
        if (put == 0) return IO_CLOSED;
        if (!no_data()) return IO_ERROR;
        // The descriptor is full: wait until it takes data again, an event or the time-out.
        NetDispatcher* d = net_dispatcher();
        if (!set_writefds(d, out_fd)) return IO_ERROR;
        uint32_t ev = task_wait(EV_RAWTCP | mask, timeout);
        // Cleared before the result is examined, so no way out leaves the write watch on.
        clr_writefds(d, out_fd);
        if (ev & mask) {
            *events = ev & mask;
            return 0;
        }
        // Starting over with a new peek loses nothing, since the unwritten bytes are still in the
        // connection.
        if (ev & EV_RAWTCP) continue;
        return (ev & EV_TIMEOUT) ? IO_TIMEOUT : 0;
    }
}

void tcp_port_copy(Socket* connection, Socket* device, PrintJob* job, int bidirectional) {
    note_peer(connection);
    NetDispatcher* d = net_dispatcher();
    // Taken out while its owner and callback change, then added again with the new ones.
    dispatcher_remove_socket(d, device);
    device->task = task_current_id();
    device->callback = port_socket_event;
    device->callback_data = device;
    dispatcher_add_socket(d, device);
    if (bidirectional) set_readfds(d, device->fd);
    clr_writefds(d, device->fd);
    // Without this the time-out would count from whatever this task copied before.
    last_activity() = clock_ticks();
    int port = g_params.lp[job->printer].prt_port;
    int32_t timeout = static_cast<int32_t>(g_params.job_rcvtmout) * TICKS_PER_SECOND;
    for (;;) {
        uint32_t events = EV_PORT_DATA | EV_JOB_CANCEL;
        int n = sendfile_step(connection, device->fd, timeout, &events);
        if (n < 0) break;
        if (events & EV_JOB_CANCEL) break;
        if (n > 0) {
            if (!job_note_bytes(job, static_cast<uint64_t>(n), 1)) break;
            g_channel.last_activity = clock_ticks();
        }
        if (!bidirectional) {
            if (task_slice_over()) task_yield(); // the others' turn, also when it never waits
        } else {
            if (!(events & EV_PORT_DATA)) task_yield();
            // The step has already taken its events from the task, so they are combined with those
            // that arrived during the yield.
            if ((events | task_take_events(EV_PORT_DATA)) & EV_PORT_DATA) {
                if (!replies_to_peer(connection, port)) break;
            }
        }
        PeripheralIO* first = port_active(0);
        if (first->ops->is_zelo(first) && !g_channel.in_use) break;
    }
    clr_readfds(d, device->fd);
    // The device socket is only unregistered, not closed: it belongs to the caller's port.
    dispatcher_remove_socket(d, device);
}
