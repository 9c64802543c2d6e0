// Lingering close: a connection whose answer has gone out waits for the peer's end without a
// task. The dispatcher reads and drops what still comes; the end of the peer's input, an error
// or the drain's time limit (counted from the last input) closes it. The task, and the client's
// share of its service, are free at once instead of a round trip later. A connection whose peer
// still awaits its answer is first looked at a round of the dispatcher's passes later, by when
// the peer has mostly read it and ended: it then closes without entering the readiness list.
#include "io/socket.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "io/dispatcher.h"

namespace {

constexpr int LINGERING_MAX = 32; // beyond, a connection is drained by its own task as before
constexpr int READS_PER_TURN = 8; // then the dispatcher goes on with the others

int g_lingering = 0;

struct LingeringSocket;
// Lingering sockets not watched yet, for one of the dispatcher's next passes.
LingeringSocket* g_unwatched[LINGERING_MAX];
int g_unwatched_count = 0;
unsigned g_looks = 0; // the dispatcher's looks so far

void forget_unwatched(const LingeringSocket* l) {
    for (int i = 0; i < g_unwatched_count; ++i) {
        if (g_unwatched[i] != l) continue;
        g_unwatched[i] = g_unwatched[--g_unwatched_count];
        return;
    }
}

// The descriptor moves into one of these; deleting it (also by sock_close_all) stops its timer.
struct LingeringSocket : Socket {
    Timer limit;
    Ticks started = 0;
    bool unwatched = false; // waits for its first look in g_unwatched
    unsigned made_at = 0;   // g_looks when it began to linger
    LingeringSocket() { ++g_lingering; }
    ~LingeringSocket() override {
        limit.unlink();
        if (unwatched) forget_unwatched(this);
        --g_lingering;
    }
};

void end_lingering(LingeringSocket* l) {
    sock_delete(l);
}

void on_limit(intptr_t socket, intptr_t) {
    end_lingering(reinterpret_cast<LingeringSocket*>(socket));
}

// The drain's limit from now: a peer still sending (a request body the answer did not need)
// is not cut off under its answer, up to SOCK_LINGER_LIMIT in all.
void arm_limit(LingeringSocket* l) {
    Ticks now = clock_ticks();
    Ticks end = std::min(now + SOCK_DRAIN_LIMIT, l->started + SOCK_LINGER_LIMIT);
    timer_arm(&l->limit, std::max<Ticks>(end - now, 0));
}

// Reads and drops what came, a few reads at most: how many brought data (READS_PER_TURN: more
// is coming, the rest waits for the next turn), or -1 when the peer's input ended or failed and
// the lingering socket is gone.
int drain_some(LingeringSocket* l) {
    int reads = sock_drop_input(l->fd, READS_PER_TURN);
    if (reads < 0) end_lingering(l); // input ended, or an error
    return reads;
}

void on_readable(int, int, void* data) {
    auto* l = static_cast<LingeringSocket*>(data);
    if (drain_some(l) > 0) arm_limit(l);
}

// From now on the dispatcher reads the socket when input comes, until the drain's limit.
void watch(LingeringSocket* l) {
    arm_limit(l);
    if (!set_readfds(net_dispatcher(), l->fd)) end_lingering(l); // cannot be watched: closed
}

bool can_linger(const Socket* s) {
    // A peer whose input has ended is not waited for.
    return s->fd >= 0 && !s->device && !s->listening && !(s->shutdown & SHUT_BIT_READ) &&
           s->type == SOCK_STREAM && (s->family == AF_INET || s->family == AF_INET6) &&
           !(s->shutdown & SHUT_BIT_WRITE);
}

// Whether the peer's input has ended (or the connection failed); the peek leaves what came.
bool peer_has_ended(Socket* s) {
    uint8_t byte;
    ssize_t n = recv(s->fd, &byte, sizeof byte, MSG_DONTWAIT | MSG_PEEK);
    if (n == 0) s->shutdown |= SHUT_BIT_READ;
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

} // namespace

bool sock_close_lingering(Socket* s, bool peer_waits) {
    return task_current_id() >= 0 && sock_linger(s, peer_waits);
}

bool sock_linger(Socket* s, bool peer_waits) {
    if (!s || !can_linger(s) || g_lingering >= LINGERING_MAX) return false;
    NetDispatcher* d = net_dispatcher();
    clr_readfds(d, s->fd);
    clr_writefds(d, s->fd);
    if (shutdown(s->fd, SHUT_WR) != 0) return false;
    s->shutdown |= SHUT_BIT_WRITE;
    // Often the peer has ended already: nothing to wait for. A peer awaiting its answer has
    // not, as a rule: the first readiness of the lingering socket tells, without a call now.
    if (!peer_waits && peer_has_ended(s)) return false;
    auto* l = new (std::nothrow) LingeringSocket;
    if (!l) return false;
    sock_move(l, s); // the descriptor is the lingering socket's now
    dispatcher_remove_socket(d, s);
    l->callback = on_readable;
    l->callback_data = l;
    dispatcher_add_socket(d, l);
    l->limit.callback = on_limit;
    l->limit.arg1 = reinterpret_cast<intptr_t>(l);
    l->started = clock_ticks();
    if (peer_waits) {
        l->unwatched = true;
        l->made_at = g_looks;
        g_unwatched[g_unwatched_count++] = l; // at most LINGERING_MAX lingering in all
    } else {
        watch(l);
    }
    return true;
}

bool sock_linger_look() {
    // From the end, so that the entry moved into a taken one's place has been seen already.
    for (int i = g_unwatched_count - 1; i >= 0; --i) {
        LingeringSocket* l = g_unwatched[i];
        if (l->made_at == g_looks) continue; // one more round for its peer to end
        g_unwatched[i] = g_unwatched[--g_unwatched_count];
        l->unwatched = false;
        if (drain_some(l) >= 0) watch(l);
    }
    ++g_looks;
    return g_unwatched_count > 0;
}

int sock_lingering_count() {
    return g_lingering;
}
