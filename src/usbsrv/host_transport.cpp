// The host transport of the USB device server: one thread per admitted TCP connection, each
// polling its connection, its wake-up descriptor and the usbfs channels of its devices.
#include "usbsrv/host_transport.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include "io/dispatcher.h"
#include "io/socket.h"
#include "platform/usbfs.h"
#include "printing/usb/usb_device.h"

// Runs each admitted TCP connection on a detached thread of its own, where network data, wake-ups
// and USB channels can be awaited in one poll. accept_one starts conn_thread, which calls the
// handler; within it host_serve waits once and calls the ready callbacks. The mutex covers the
// connection list and the count, but not a connection's channel list, so channels must be attached
// and removed on the thread that serves them. host_stop asks the threads to end through the stop
// flag, a shutdown and a wake-up, then waits for the count to reach 0.
struct HostChannel {
    int fd = -1;
    HostConn* conn = nullptr;
    HostChannelReady ready = nullptr;
    void* session = nullptr;
    bool enabled = false;
    HostChannel* next = nullptr;
};

struct HostConn {
    int fd = -1;
    int wake_fd = -1;
    std::atomic<bool> stop{false};
    bool failed = false; // a send fell short: every later send fails at once
    HostHandler handler = nullptr;
    HostConnReady ready = nullptr;
    void* session = nullptr;
    HostChannel* channels = nullptr;
    sockaddr_storage peer{};
    socklen_t peer_len = 0;
    HostConn* next = nullptr; // the threaded connections
};

namespace {

constexpr int STOP_WAIT_SECONDS = 15;
constexpr int LISTEN_BACKLOG = 8;

std::mutex g_mutex; // guards the connection list and count
std::condition_variable g_ended;
HostConn* g_conns = nullptr;
int g_count = 0;
Socket* g_listener = nullptr;
HostHandler g_handler = nullptr;
HostAdmission g_admission = nullptr;

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Never negative, because poll takes a negative time-out as a wait without end.
int remaining_ms(int64_t deadline) {
    int64_t left = deadline - now_ms();
    return left > 0 ? int(left) : 0;
}

// Waits until fd is ready for the events or the deadline passes; false on time-out or error.
bool wait_ready(int fd, short events, int64_t deadline) {
    // The remaining time is worked out anew in each round, so signals cannot prolong the wait.
    for (;;) {
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, remaining_ms(deadline));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

HostConn* conn_new(int fd) {
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) return nullptr;
    auto* c = new HostConn;
    c->fd = fd;
    c->wake_fd = wake;
    return c;
}

void unlink_conn(HostConn* c) {
    for (HostConn** p = &g_conns; *p; p = &(*p)->next)
        if (*p == c) {
            *p = c->next;
            return;
        }
}

void* conn_thread(void* arg) {
    auto* c = static_cast<HostConn*>(arg);
    c->handler(c);
    {
        // The order matters: once unlinked, the connection can no longer be reached by host_stop,
        // so it may be freed. The count drops last, so that a count of 0 means every threaded
        // connection has closed its descriptors.
        std::lock_guard lock(g_mutex);
        unlink_conn(c);
    }
    host_conn_free(c);
    std::lock_guard lock(g_mutex);
    g_count -= 1;
    g_ended.notify_all();
    return nullptr;
}

bool start_thread(HostConn* c) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int r = pthread_create(&thread, &attr, conn_thread, c);
    pthread_attr_destroy(&attr);
    return r == 0;
}

// Runs on the daemon thread when the listener is readable: one connection per call.
void accept_one(int fd, int, void*) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int cfd = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (cfd < 0) return;
    if (g_admission && !g_admission(reinterpret_cast<sockaddr*>(&peer))) {
        close(cfd);
        return;
    }
    // Held until the connection is linked. A handler that returns at once then blocks in
    // conn_thread before unlinking; otherwise it could free the connection first and leave a
    // dangling entry in the list.
    std::lock_guard lock(g_mutex);
    HostConn* c = g_count < HOST_MAX_CONNECTIONS ? conn_new(cfd) : nullptr;
    if (!c) {
        close(cfd);
        return;
    }
    c->peer = peer;
    c->peer_len = len;
    c->handler = g_handler;
    // From here the connection owns the descriptor, so freeing it also closes the socket.
    if (!start_thread(c)) {
        host_conn_free(c);
        return;
    }
    c->next = g_conns;
    g_conns = c;
    g_count += 1;
}

HostChannel* channel_by_fd(HostConn* c, int fd) {
    for (HostChannel* ch = c->channels; ch; ch = ch->next)
        if (ch->fd == fd && ch->enabled) return ch;
    return nullptr;
}

short channel_events(int fd) {
    bool rd = true, wr = false;
    usbfs_select_sets(fd, &rd, &wr);
    return short((rd ? POLLIN : 0) | (wr ? POLLOUT : 0));
}

} // namespace

// A second call while listening returns 0 and keeps the first handler and port. The handler and
// admission check are stored before the socket is registered, as accept_one reads them.
int host_listen(HostHandler handler, int port, HostAdmission admission) {
    if (g_listener) return 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        listen(fd, LISTEN_BACKLOG) < 0) {
        perror("usb server listen");
        close(fd);
        return -1;
    }
    g_handler = handler;
    g_admission = admission;
    g_listener = new Socket;
    sock_init(g_listener);
    g_listener->fd = fd;
    g_listener->family = AF_INET;
    g_listener->type = SOCK_STREAM;
    g_listener->port = uint32_t(port);
    g_listener->callback = accept_one;
    dispatcher_add_socket(net_dispatcher(), g_listener);
    set_readfds(net_dispatcher(), fd);
    return 0;
}

void host_stop() {
    if (g_listener) {
        clr_readfds(net_dispatcher(), g_listener->fd);
        dispatcher_remove_socket(net_dispatcher(), g_listener);
        close(g_listener->fd);
        delete g_listener;
        g_listener = nullptr;
    }
    std::unique_lock lock(g_mutex);
    for (HostConn* c = g_conns; c; c = c->next) {
        // Set before the shutdown and the wake-up, so that a thread roused by either finds the
        // flag already set.
        c->stop = true;
        shutdown(c->fd, SHUT_RDWR); // a send or receive in progress ends at once
        host_wake(c);
    }
    // The wait releases the mutex, which the ending threads need to unlink themselves. After 15
    // seconds it gives up and returns even if handlers are still running.
    g_ended.wait_for(lock, std::chrono::seconds(STOP_WAIT_SECONDS), [] { return g_count == 0; });
}

// For a connection served without a thread of this module: it is neither listed nor counted, so
// host_stop does not reach it. On null the descriptor stays with the caller.
HostConn* host_conn_open(int fd) {
    HostConn* c = conn_new(fd);
    if (!c) return nullptr;
    c->peer_len = sizeof c->peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&c->peer), &c->peer_len) < 0) c->peer_len = 0;
    return c;
}

void host_conn_free(HostConn* c) {
    if (!c) return;
    if (c->fd >= 0) close(c->fd);
    if (c->wake_fd >= 0) close(c->wake_fd);
    delete c;
}

void host_conn_begin(HostConn*) {}

void host_conn_setup(HostConn* c) {
    int on = 1;
    setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void host_conn_error(HostConn*) {}

// Ends the traffic in both directions but keeps the descriptor open; host_conn_free closes it.
void host_conn_end(HostConn* c) {
    shutdown(c->fd, SHUT_RDWR);
}

void host_set_data_ready(HostConn* c, HostConnReady callback) {
    c->ready = callback;
}

void host_set_data_ready(HostChannel* ch, HostChannelReady callback) {
    ch->ready = callback;
}

void host_set_session(HostConn* c, void* record) {
    c->session = record;
}

void host_set_session(HostChannel* ch, void* record) {
    ch->session = record;
}

void* host_session_of(HostConn* c) {
    return c->session;
}

void* host_session_of(HostChannel* ch) {
    return ch->session;
}

// Waits for one round of events: 1 after handling it, also for a mere wake-up, 0 on time-out, -1
// when the connection is to end because of stop, a failed send, a poll error or a callback below
// 0.
int host_serve(HostConn* c, int timeout_ms) {
    int64_t deadline = now_ms() + timeout_ms;
    std::vector<pollfd> fds;
    for (;;) {
        if (c->stop || c->failed) return -1;
        fds.assign({{c->fd, POLLIN, 0}, {c->wake_fd, POLLIN, 0}});
        for (HostChannel* ch = c->channels; ch; ch = ch->next)
            if (ch->enabled) fds.push_back({ch->fd, channel_events(ch->fd), 0});
        int r = poll(fds.data(), fds.size(), remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        break;
    }
    if (c->stop) return -1;
    if (fds[1].revents) {
        // Reading resets the counter to 0, so several wake-ups merge into one; left unread, it
        // would make each later poll return at once.
        uint64_t count;
        (void)!read(c->wake_fd, &count, sizeof count);
    }
    // Channels first: a request may end a claim and with it the channel.
    for (size_t i = 2; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        // Looked up again by descriptor, because an earlier callback in this round may have
        // removed the channel; a pointer kept from before the poll could be stale.
        HostChannel* ch = channel_by_fd(c, fds[i].fd);
        if (ch && ch->ready && ch->ready(ch) < 0) return -1;
    }
    if (fds[0].revents && c->ready && c->ready(c) < 0) return -1;
    return 1;
}

void host_wake(HostConn* c) {
    uint64_t one = 1;
    (void)!write(c->wake_fd, &one, sizeof one);
}

// With time-out 0 it tries once: the bytes read, -1 when nothing is there yet, 0 when the peer has
// closed or the socket failed. Otherwise it collects up to `length` bytes and returns a shorter
// count on time-out, stop, close or error.
ssize_t host_receive(HostConn* c, void* buffer, size_t length, int timeout_ms) {
    auto* p = static_cast<uint8_t*>(buffer);
    if (timeout_ms == 0) {
        ssize_t n = recv(c->fd, p, length, MSG_DONTWAIT);
        if (n >= 0) return n;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : 0;
    }
    int64_t deadline = now_ms() + timeout_ms;
    size_t got = 0;
    while (got < length && !c->stop) {
        ssize_t n = recv(c->fd, p + got, length - got, MSG_DONTWAIT);
        if (n > 0) {
            got += size_t(n);
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        if (!wait_ready(c->fd, POLLIN, deadline)) break;
    }
    return ssize_t(got);
}

ssize_t host_send(HostConn* c, const void* buffer, size_t length, int timeout_ms) {
    iovec part{const_cast<void*>(buffer), length};
    return host_send_iov(c, &part, 1, timeout_ms);
}

// Sends the parts as one byte stream under one deadline. It works on a copy of the part list,
// since the entries are advanced after partial sends.
ssize_t host_send_iov(HostConn* c, const iovec* parts, int count, int timeout_ms) {
    constexpr int MAX_PARTS = 4;
    if (c->failed || count < 0 || count > MAX_PARTS) return -1;
    iovec left[MAX_PARTS];
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        left[i] = parts[i];
        total += parts[i].iov_len;
    }
    int64_t deadline = now_ms() + timeout_ms;
    size_t sent = 0;
    int first = 0;
    while (sent < total && !c->stop) {
        msghdr msg{};
        msg.msg_iov = left + first;
        msg.msg_iovlen = size_t(count - first);
        ssize_t n = sendmsg(c->fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) break;
            if (!wait_ready(c->fd, POLLOUT, deadline)) break; // a stalled client
            continue;
        }
        sent += size_t(n);
        size_t k = size_t(n);
        // Skips the parts sent in full, then moves into the one cut short. With parts of 10 and 20
        // bytes and 15 sent, the first is skipped, k becomes 5 and the second goes on at offset 5
        // with 15 left.
        while (first < count && k >= left[first].iov_len) {
            k -= left[first].iov_len;
            ++first;
        }
        if (first < count && k) {
            left[first].iov_base = static_cast<uint8_t*>(left[first].iov_base) + k;
            left[first].iov_len -= k;
        }
    }
    // The peer may now hold half a message, and anything sent after it would be read as the
    // missing rest.
    if (sent < total) c->failed = true;
    return ssize_t(sent);
}

bool host_conn_failed(HostConn* c) {
    return c->failed;
}

// Returns 0 and writes nothing when the peer is unknown or the buffer too small.
int host_peer_address(HostConn* c, void* buffer, size_t size) {
    if (!c->peer_len || size < c->peer_len) return 0;
    memcpy(buffer, &c->peer, c->peer_len);
    return 1;
}

HostChannel* host_channel_create(int fd) {
    if (fd < 0) return nullptr;
    void* block = usbAlloc("host_transport", __LINE__, sizeof(HostChannel));
    if (!block) return nullptr;
    auto* ch = new (block) HostChannel;
    ch->fd = fd;
    return ch;
}

// The channel is polled only after host_channel_enable has been called as well.
void host_channel_attach(HostConn* c, HostChannel* ch) {
    ch->conn = c;
    ch->next = c->channels;
    c->channels = ch;
}

void host_channel_enable(HostChannel* ch) {
    ch->enabled = true;
}

int host_channel_fd(HostChannel* ch) {
    return ch->fd;
}

// Takes the channel out of its connection's list, so that host_serve no longer polls it. The
// descriptor is not closed here, and a repeated call changes nothing.
void host_channel_destroy(HostChannel* ch) {
    ch->enabled = false;
    if (!ch->conn) return;
    for (HostChannel** p = &ch->conn->channels; *p; p = &(*p)->next)
        if (*p == ch) {
            *p = ch->next;
            break;
        }
    ch->conn = nullptr;
}
