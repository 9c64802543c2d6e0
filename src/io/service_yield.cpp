// Full services and their newcomers: while every task of a service with a per-address share is
// held and a connection of an address that holds none of them waits, the task whose connection
// has sent nothing of its request head (or TLS handshake) for longest ends that head now, as at
// its deadline, with the service's busy answer once past a handshake, and its task goes to the
// newcomer. A few silent clients never take a service from everyone (slow ones keep their tasks
// until their head deadlines, beside which newcomers get busy answers).
#include <algorithm>

#include "io/dispatcher.h"
#include "io/service_waiting.h"
#include "io/stream.h"

namespace {

// A connection of the service whose task waits for input of its request head (or handshake),
// the head's deadline not passed yet.
bool idle_head(const Socket* s, const ServiceRecord* rec) {
    return s->task >= 0 && !s->listening && s->deadline != 0 && s->pace_rate == 0 &&
           s->input_wait_since != 0 && service_task_serves(s->task, rec);
}

// A head of the service past its deadline: its task ends soon and frees its place.
bool head_ending(const Socket* s, const ServiceRecord* rec, Ticks now) {
    return s->task >= 0 && !s->listening && s->deadline != 0 && s->deadline <= now &&
           s->pace_rate == 0 && service_task_serves(s->task, rec);
}

void yield_one(NetDispatcher* d, ServiceRecord* rec, Ticks now) {
    Socket* idlest = nullptr;
    Node* head = &d->sockets;
    for (Node* n = head->next; n != head; n = n->next) {
        auto* s = static_cast<Socket*>(n);
        if (head_ending(s, rec, now)) return; // a place is coming free already
        if (idle_head(s, rec) && (!idlest || s->input_wait_since < idlest->input_wait_since))
            idlest = s;
    }
    if (!idlest) return;
    Ticks due = idlest->input_wait_since + SERVICE_HEAD_IDLE_YIELD;
    if (due > now) return net_wake_by(due); // looked at again when it has idled long enough
    idlest->deadline = std::max<Ticks>(now, 1);
    idlest->yielded = 1;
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

void service_answer_yielded(Stream* st) {
    Socket* s = st->socket;
    s->yielded = 0;
    const ServiceRecord* rec = task_service(task_current_id());
    if (!rec || !rec->busy) return;
    // In plain only where the client speaks plain: a TLS client's hello may still be to come.
    bool plain =
        rec->tls == SERVICE_TLS_NONE || (rec->tls == SERVICE_TLS_ON_HANDSHAKE && st->consumed > 0);
    if (!st->tls && !plain) return;
    // From no input, as for a request not whole: the head ended before it was.
    const uint8_t none = 0;
    char out[SERVICE_BUSY_ANSWER_MAX];
    int n = rec->busy(&none, 0, true, out, sizeof out);
    // Past the deadline a write never waits: a new connection's send buffer takes the answer.
    if (n > 0) stream_write(st, out, std::min(static_cast<size_t>(n), sizeof out));
    st->answered_busy = 1;
}
