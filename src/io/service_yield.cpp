// Full services and their newcomers: while every task of a service with a per-address share is
// held and a connection of an address that holds none of them waits, the connection that has
// sent nothing of its request head (or TLS handshake) for longest gets the service's busy
// answer (once past a handshake) and an orderly close, its head ends now as at its deadline,
// and its task goes to the newcomer. Only a connection whose session has not begun a request
// gives its task up, and one that waits after our answer to its last message only when no
// stalled head is left. A few silent clients never take a service from everyone (slow ones keep
// their tasks until their head deadlines, beside which newcomers get busy answers).
#include <algorithm>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "io/dispatcher.h"
#include "io/service_waiting.h"
#include "io/tls_session.h"

namespace {

// Whether input has come that the task has not read yet: its wait is over, though its turn
// may come long after on a busy processor.
bool input_pending(const Socket* s) {
    int waiting = 0;
    return ioctl(s->fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

// A connection of the service whose task waits for input before its session has begun a
// request: in its head, its first command line or its TLS handshake, with nothing unread. A
// begun job, log-in or request body keeps its task (its own time-outs still hold).
bool idle_head(const Socket* s, const ServiceRecord* rec) {
    return s->task >= 0 && !s->listening && !s->request_begun && s->pace_rate == 0 &&
           s->input_wait_since != 0 && service_task_serves(s->task, rec) && !input_pending(s);
}

// A head of the service past its deadline: its task ends soon and frees its place.
bool head_ending(const Socket* s, const ServiceRecord* rec, Ticks now) {
    return s->task >= 0 && !s->listening && s->deadline != 0 && s->deadline <= now &&
           s->pace_rate == 0 && service_task_serves(s->task, rec);
}

// The head's answer, as a refused newcomer gets it: the service's busy answer built from what
// the head showed so far (inside TLS on a TLS session; none in mid-handshake, or on a connection
// that may yet begin TLS), then an orderly close of the sending side. The system refuses the
// task's output from now on; its close lingers or drains as it would.
void answer_yielded(Socket* s, const ServiceRecord* rec) {
    bool plain = rec->tls == SERVICE_TLS_NONE ||
                 (rec->tls == SERVICE_TLS_ON_HANDSHAKE && s->head_length > 0);
    char out[SERVICE_BUSY_ANSWER_MAX];
    int n = rec->yielded && (s->tls || plain)
                ? rec->yielded(s->head_start, s->head_length, true, out, sizeof out)
                : 0;
    size_t length = std::min(static_cast<size_t>(std::max(n, 0)), sizeof out);
    // A write never waits here: the send buffer of a head that sent little takes the answer.
    if (s->tls) {
        if (length > 0 && s->tls->write) s->tls->write(s->tls, out, length, 1);
        if (s->tls->shutdown) s->tls->shutdown(s->tls);
    } else if (length > 0) {
        sock_send_before_close(s->fd, out, length);
    }
    shutdown(s->fd, SHUT_WR);
}

// The idlest head that sent nothing or whose last input we have not answered (a stall, or
// bytes that end no message); only when none is left, the idlest of those whose last message
// we answered: a client that makes progress (in a handshake over a slow path) keeps its task.
void yield_one(NetDispatcher* d, ServiceRecord* rec, Ticks now) {
    Socket* kinds[2] = {nullptr, nullptr}; // [1]: the peer's turn after our answer
    Node* head = &d->sockets;
    for (Node* n = head->next; n != head; n = n->next) {
        auto* s = static_cast<Socket*>(n);
        if (head_ending(s, rec, now)) return; // a place is coming free already
        if (!idle_head(s, rec)) continue;
        Socket*& kind = kinds[sock_peer_answered(s) ? 1 : 0];
        if (!kind || s->input_wait_since < kind->input_wait_since) kind = s;
    }
    Socket* idlest = kinds[0] ? kinds[0] : kinds[1];
    if (!idlest) return;
    Ticks due = idlest->input_wait_since + SERVICE_HEAD_IDLE_YIELD;
    if (due > now) return net_wake_by(due); // looked at again when it has idled long enough
    answer_yielded(idlest, rec);
    idlest->deadline = std::max<Ticks>(now, 1);
    task_signal(idlest->task, TCP_OK); // its wait ends, and the next one finds the deadline
}

} // namespace

void service_yield_to_newcomers(NetDispatcher* d) {
    Ticks now = clock_ticks();
    for (auto& r : d->services) {
        ServiceRecord* rec = r.get();
        if (rec->waiting.empty() || !service_takes_newcomers_when_full(rec) ||
            service_has_room(rec))
            continue;
        if (service_newcomer_waits(rec)) yield_one(d, rec, now);
    }
}
