// The one dispatcher: descriptor sets (mirrored into an epoll set), socket list and the pass
// over ready descriptors.
#include "io/dispatcher.h"
#include "io/dispatcher_entries.h"
#include "io/log_burst.h"
#include "io/net_activity.h"
#include "io/service_waiting.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace {
NetDispatcher g_dispatcher;
Ticks g_wake_by = INT64_MAX; // earliest tick asked for with net_wake_by since the last wait

Socket* as_socket(Node* n) {
    return static_cast<Socket*>(n);
}

// Lowers fd_bound to one more than the highest descriptor still in either set.
void recompute_bound(NetDispatcher* d) {
    int fd = d->fd_bound - 1;
    while (fd >= 0 && !FD_ISSET(fd, &d->readfds) && !FD_ISSET(fd, &d->writefds))
        fd--;
    d->fd_bound = fd + 1;
}

void beyond_ended(LogBurst& lines) {
    if (lines.more || lines.more_than)
        fprintf(stderr, "descriptor beyond the set of %d %s%u more times\n", FD_SETSIZE,
                lines.more_than ? "more than " : "", lines.more);
}

// Descriptors refused while the process is at its limit come in floods (a wait per connection,
// and again on every pass): one line names the first, the count of the others follows.
LogBurst g_beyond{.time = DESCRIPTOR_LOG_TIME, .lines_max = 1, .ended = beyond_ended};

int set_fd(NetDispatcher* d, fd_set* set, int fd, const char* who) {
    if (fd < 0) return 0;
    if (fd >= FD_SETSIZE) {
        log_burst_begin(g_beyond, clock_ticks());
        if (log_burst_line(g_beyond))
            fprintf(stderr, "%s(%d) descriptor beyond the set of %d (%s)\n", who, fd, FD_SETSIZE,
                    task_name(task_current_id()));
        return 0;
    }
    FD_SET(fd, set);
    if (fd + 1 > d->fd_bound) d->fd_bound = fd + 1;
    return 1;
}

void clr_fd(NetDispatcher* d, fd_set* set, const fd_set* other, int fd, const char* who) {
    if (fd < 0) {
        fprintf(stderr, "%s(%d) illegal call?! (%s)\n", who, fd, task_name(task_current_id()));
        return;
    }
    if (fd >= FD_SETSIZE) return;
    FD_CLR(fd, set);
    if (fd + 1 == d->fd_bound && !FD_ISSET(fd, other)) recompute_bound(d);
}

// Takes the connections waiting on a listener, a few per wake-up: their tasks then take their
// turns before the dispatcher looks again, one look for several connections. As many as the
// last wake-ups found: the accept that finds none left mostly goes, and a connection still
// waiting keeps the listener ready for the next look.
void accept_waiting(NetDispatcher* d, Socket* listener) {
    constexpr int ACCEPTS_PER_WAKE = 8;
    int burst = listener->accept_burst;
    for (int k = 0; k < burst; ++k) {
        int taken = service_accept(d, listener);
        if (taken == 2) { // none waiting any more: the next wake-up takes one fewer
            listener->accept_burst = static_cast<uint8_t>(k > 1 ? k - 1 : 1);
            return;
        }
        if (taken == 0) {
            // Every record of the port is full: the connection waits in the backlog and the
            // listener leaves the set until a task of the service has ended.
            clr_readfds(d, listener->fd);
            listener->paused = 1;
            return;
        }
    }
    if (burst < ACCEPTS_PER_WAKE) listener->accept_burst = static_cast<uint8_t>(burst + 1);
}

void handle_readable(NetDispatcher* d, int fd) {
    Node* head = &d->sockets;
    for (Node *n = head->next, *next; n != head; n = next) {
        next = n->next;
        Socket* s = as_socket(n);
        if (s->fd != fd) continue;
        if (s->callback) {
            s->callback(fd, 1, s->callback_data);
            continue;
        }
        if (s->task >= 0)
            task_signal(s->task, TCP_OK);
        else if (s->listening)
            accept_waiting(d, s);
        return;
    }
}

void handle_writable(NetDispatcher* d, int fd, int left) {
    Node* head = &d->sockets;
    for (Node *n = head->next, *next; n != head; n = next) {
        next = n->next;
        Socket* s = as_socket(n);
        if (s->fd != fd) continue;
        if (s->callback)
            s->callback(fd, 0, s->callback_data);
        else if (s->task >= 0)
            task_signal(s->task, TCP_OK);
        else
            fprintf(stderr, "%s:%d %p illegal call TCP_OK n:%d fd:%d?!\n", "poll", 778,
                    static_cast<void*>(s), left, fd);
    }
}

// Listeners paused while their service was full come back once it has room, after the
// connections that wait for a task already.
void resume_listeners(NetDispatcher* d) {
    service_admit_waiting(d);
    for (auto& rec : d->services) {
        Socket* s = rec->socket;
        if (!s || !s->paused) continue;
        if (service_has_room(rec.get())) {
            s->paused = 0;
            set_readfds(d, s->fd);
        }
    }
}

void idle_wait(int wait_ms) {
    if (wait_ms <= 0) return;
    ::poll(nullptr, 0, wait_ms);
    clock_new_moment();
}

uint8_t wanted(const NetDispatcher* d, int fd) {
    uint8_t want = 0;
    if (FD_ISSET(fd, &d->readfds)) want |= EPOLL_IN;
    if (FD_ISSET(fd, &d->writefds)) want |= EPOLL_OUT;
    return want;
}

// Registers (or changes) one descriptor in the epoll set for `want`; on refusal it is marked
// always ready.
void register_fd(NetDispatcher* d, int fd, uint8_t have, uint8_t want) {
    epoll_event ev{};
    ev.events = (want & EPOLL_IN ? EPOLLIN : 0u) | (want & EPOLL_OUT ? EPOLLOUT : 0u);
    ev.data.fd = fd;
    int r = epoll_ctl(d->epoll_fd, have ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
    // Closed behind the dispatcher's back (the number may name a new file), or registered
    // already: the other operation.
    if (r < 0 && have && errno == ENOENT) r = epoll_ctl(d->epoll_fd, EPOLL_CTL_ADD, fd, &ev);
    if (r < 0 && !have && errno == EEXIST) r = epoll_ctl(d->epoll_fd, EPOLL_CTL_MOD, fd, &ev);
    if (r == 0) {
        d->marks[fd] = want;
        return;
    }
    // A plain file (EPERM) is always ready, as select has it; a descriptor that is not open
    // any more is reported ready too, so that its owner finds out on its next call.
    if (errno != EPERM) fprintf(stderr, "dispatcher: descriptor %d not watched (%d)\n", fd, errno);
    d->marks[fd] = want | EPOLL_ALWAYS;
}

// Brings one descriptor's entry in the epoll set in line with the sets. Only a change of
// interest since the last pass costs a call: a descriptor taken out of a set and put back
// between two passes stays as it is.
void sync_fd(NetDispatcher* d, int fd) {
    uint8_t mark = d->marks[fd];
    uint8_t want = wanted(d, fd);
    uint8_t have = mark & (EPOLL_IN | EPOLL_OUT);
    if (mark & EPOLL_ALWAYS) {
        d->marks[fd] = want ? (want | EPOLL_ALWAYS) : 0;
        return;
    }
    if (have == want) return;
    if (want == 0) {
        epoll_ctl(d->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
        d->marks[fd] = 0;
        return;
    }
    if (fd + 1 > d->marked_bound) d->marked_bound = fd + 1;
    register_fd(d, fd, have, want);
}

void sync_epoll(NetDispatcher* d) {
    int bound = d->marked_bound > d->fd_bound ? d->marked_bound : d->fd_bound;
    int last = -1;
    for (int fd = 0; fd < bound; ++fd) {
        if (d->marks[fd] || FD_ISSET(fd, &d->readfds) || FD_ISSET(fd, &d->writefds)) sync_fd(d, fd);
        if (d->marks[fd]) last = fd;
    }
    d->marked_bound = last + 1;
}

void dispatch(NetDispatcher* d, int fd, bool readable, bool writable) {
    if (readable && FD_ISSET(fd, &d->readfds)) handle_readable(d, fd);
    if (writable && FD_ISSET(fd, &d->writefds)) handle_writable(d, fd, 0);
}
} // namespace

NetDispatcher::NetDispatcher() {
    FD_ZERO(&readfds);
    FD_ZERO(&writefds);
}

NetDispatcher::~NetDispatcher() {
    sockets.clear();
    if (epoll_fd >= 0) close(epoll_fd);
}

NetDispatcher* net_dispatcher() {
    return &g_dispatcher;
}

int set_readfds(NetDispatcher* d, int fd) {
    return set_fd(d, &d->readfds, fd, "set_readfds");
}
int set_writefds(NetDispatcher* d, int fd) {
    return set_fd(d, &d->writefds, fd, "set_writefds");
}

void descriptor_log_reset() {
    log_burst_reset(g_beyond);
}

void clr_readfds(NetDispatcher* d, int fd) {
    clr_fd(d, &d->readfds, &d->writefds, fd, "clr_readfds");
}

void clr_writefds(NetDispatcher* d, int fd) {
    clr_fd(d, &d->writefds, &d->readfds, fd, "clr_writefds");
}

void dispatcher_add_socket(NetDispatcher* d, Socket* s) {
    Node::append(&d->sockets, s);
}

void dispatcher_forget_fd(NetDispatcher* d, int fd) {
    if (fd < 0 || fd >= FD_SETSIZE) return;
    uint8_t mark = d->marks[fd];
    if ((mark & (EPOLL_IN | EPOLL_OUT)) && !(mark & EPOLL_ALWAYS) && d->epoll_fd >= 0)
        epoll_ctl(d->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    d->marks[fd] = 0;
}

void dispatcher_remove_socket(NetDispatcher* d, Socket* s) {
    dispatcher_forget_fd(d, s->fd);
    // From the tail: a connection's socket was added after the listeners that stay for good.
    Node* head = &d->sockets;
    for (Node* n = head->prev; n != head; n = n->prev) {
        if (n == s) {
            s->unlink();
            return;
        }
    }
}

void dispatcher_unpoll_listeners(NetDispatcher* d) {
    Node* head = &d->sockets;
    for (Node* n = head->next; n != head; n = n->next) {
        Socket* s = as_socket(n);
        if (!s->listening || s->fd < 0) continue;
        clr_readfds(d, s->fd);
        clr_writefds(d, s->fd);
        s->paused = 0;
    }
    for (auto& rec : d->services)
        if (rec->socket) rec->socket->paused = 0;
}

void dispatcher_poll(NetDispatcher* d, int wait_ms) {
    if (!d->built) service_table_build(d);
    net_activity_flush();
    if (sock_linger_look() && wait_ms > SOCK_LINGER_LOOK_MS) wait_ms = SOCK_LINGER_LOOK_MS;
    resume_listeners(d);
    if (d->fd_bound == 0 && d->marked_bound == 0) { // nothing watched, no entry to drop
        idle_wait(wait_ms);
        return;
    }
    if (d->epoll_fd < 0) d->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (d->epoll_fd < 0) {
        perror("epoll_create1");
        idle_wait(wait_ms);
        return;
    }
    sync_epoll(d);
    int always = 0;
    for (int fd = 0; fd < d->marked_bound; ++fd)
        if (d->marks[fd] & EPOLL_ALWAYS) always++;
    constexpr int BATCH = 64;
    epoll_event events[BATCH];
    int n = epoll_wait(d->epoll_fd, events, BATCH, always ? 0 : wait_ms);
    clock_new_moment(); // what woke the loop is dated by a fresh reading
    for (int i = 0; i < n; ++i) {
        uint32_t e = events[i].events;
        bool failed = e & (EPOLLERR | EPOLLHUP);
        dispatch(d, events[i].data.fd, failed || (e & EPOLLIN), failed || (e & EPOLLOUT));
    }
    for (int fd = 0; always > 0 && fd < d->marked_bound; ++fd) {
        if (!(d->marks[fd] & EPOLL_ALWAYS)) continue;
        always--;
        dispatch(d, fd, true, true);
    }
}

void net_wake_by(Ticks deadline) {
    if (deadline < g_wake_by) g_wake_by = deadline;
}

int net_wait_ms(Ticks now, Ticks due) {
    if (g_wake_by < due) due = g_wake_by;
    g_wake_by = INT64_MAX;
    if (due <= now) return 0;
    constexpr uint64_t max_ticks = NET_MAX_WAIT_MS * TICKS_PER_SECOND / 1000;
    // Whole ticks from now, so the wait ends in the tick that is due; unsigned, as the gap
    // between a negative clock and "no deadline" exceeds the signed range.
    uint64_t gap = static_cast<uint64_t>(due) - static_cast<uint64_t>(now);
    uint64_t ticks = gap < max_ticks ? gap : max_ticks;
    return static_cast<int>(ticks * 1000 / TICKS_PER_SECOND);
}

void net_poll(int wait_ms) {
    dispatcher_poll(&g_dispatcher, wait_ms);
}

void sock_close_all(NetDispatcher* d) {
    Node* head = &d->sockets;
    while (head->next != head) {
        Socket* s = as_socket(head->next);
        s->unlink();
        sock_close(s, 0, 0);
        sock_destroy(s);
        for (auto& rec : d->services)
            if (rec->socket == s) rec->socket = nullptr;
        delete s;
    }
    net_ip_filter_apply(0);
}
