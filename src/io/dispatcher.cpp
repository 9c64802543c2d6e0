// The one dispatcher: descriptor sets, socket list and the pass over ready descriptors.
#include "io/dispatcher.h"

#include <climits>
#include <cstdio>
#include <poll.h>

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

int set_fd(NetDispatcher* d, fd_set* set, int fd, const char* who) {
    if (fd < 0) return 0;
    if (fd >= FD_SETSIZE) {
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
        if (s->task >= 0) {
            task_signal(s->task, TCP_OK);
        } else if (s->listening && !service_accept(d, s)) {
            // Every record of the port is full: the connection waits in the backlog and the
            // listener leaves the set until a task of the service has ended.
            clr_readfds(d, fd);
            s->paused = 1;
        }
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

// Listeners paused while their service was full come back once it has room.
void resume_listeners(NetDispatcher* d) {
    for (auto& rec : d->services) {
        Socket* s = rec->socket;
        if (!s || !s->paused) continue;
        if (rec->limit < 0 || rec->running < rec->limit) {
            s->paused = 0;
            set_readfds(d, s->fd);
        }
    }
}

void idle_wait(int wait_ms) {
    if (wait_ms > 0) ::poll(nullptr, 0, wait_ms);
}
} // namespace

NetDispatcher::NetDispatcher() {
    FD_ZERO(&readfds);
    FD_ZERO(&writefds);
}

NetDispatcher::~NetDispatcher() {
    while (!sockets.empty())
        sockets.next->unlink();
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

void clr_readfds(NetDispatcher* d, int fd) {
    clr_fd(d, &d->readfds, &d->writefds, fd, "clr_readfds");
}

void clr_writefds(NetDispatcher* d, int fd) {
    clr_fd(d, &d->writefds, &d->readfds, fd, "clr_writefds");
}

void dispatcher_add_socket(NetDispatcher* d, Socket* s) {
    Node::append(&d->sockets, s);
}

void dispatcher_remove_socket(NetDispatcher* d, Socket* s) {
    Node* head = &d->sockets;
    for (Node* n = head->next; n != head; n = n->next) {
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
    resume_listeners(d);
    if (d->fd_bound == 0) {
        idle_wait(wait_ms);
        return;
    }
    int bound = d->fd_bound;
    fd_set rd = d->readfds;
    fd_set wr = d->writefds;
    timeval tv{wait_ms / 1000, (wait_ms % 1000) * 1000};
    int n = select(bound, &rd, &wr, nullptr, &tv);
    if (n <= 0) return;
    for (int fd = 0; fd < bound && n > 0; fd++) {
        if (FD_ISSET(fd, &rd)) {
            n--;
            handle_readable(d, fd);
        }
        if (FD_ISSET(fd, &wr)) {
            n--;
            handle_writable(d, fd, n);
        }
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
