// Channel records of a session: allocation, receive buffers, handles, and the packets the
// transport writes on the physical port.
#include <cstring>

#include "printing/ports/dot4/dot4_session.h"

// Hands out the fixed slots of s->channels and takes them back. A handle is the slot's index plus
// one, so the first slot is 1 and 0 names no channel. Receive buffers move between free_bufs and
// queue, and freeing a channel must release both. A lost link only clears connected and signals
// owners and waiters; the slots stay taken until they are freed.
Dot4Channel* dot4_channel_alloc(Dot4Session* s) {
    for (Dot4Channel& c : s->channels) {
        if (c.in_use) continue;
        c = Dot4Channel{};
        c.in_use = 1;
        return &c;
    }
    return nullptr;
}

void dot4_channel_free(Dot4Session* s, Dot4Channel* c) {
    if (!c || !c->in_use) return;
    for (int i = 0; i < c->free_count; ++i)
        buffer_release(&c->free_bufs[i]);
    for (int i = 0; i < c->q_count; ++i)
        buffer_release(&c->queue[(c->q_rpos + i) % DOT4_QUEUE_SLOTS]);
    // A stored reply still holds a pool record, which would be lost once the slot is cleared
    // below.
    if (Dot4Record* reply = dot4_record_at(c->reply)) dot4_packet_put(reply);
    if (c->waiter >= 0) task_signal(c->waiter, DOT4_EV_GONE);
    if (s->print == c) s->print = nullptr;
    if (s->management == c) s->management = nullptr;
    if (s->web == c) s->web = nullptr;
    if (s->txn == c) s->txn = nullptr;
    *c = Dot4Channel{};
}

int dot4_channel_handle(const Dot4Session* s, const Dot4Channel* c) {
    return int(c - s->channels) + 1;
}

Dot4Channel* dot4_channel_of(Dot4Session* s, int handle) {
    if (handle < 1 || handle > DOT4_CHANNELS) return nullptr;
    Dot4Channel* c = &s->channels[handle - 1];
    return c->in_use ? c : nullptr;
}

void dot4_channel_buffers(Dot4Channel* c, int count) {
    // The limit counts buffers from earlier calls too, so a second call only tops the channel up.
    for (int i = 0; i < count && c->buffers < DOT4_RX_BUFFERS; ++i) {
        Buffer b;
        if (!buffer_alloc(&b, c->p2h)) return;
        c->free_bufs[c->free_count++] = b;
        c->buffers += 1;
        c->owed += 1; // the printer may send one packet into each buffer
    }
}

bool dot4_send_record(Dot4Session* s, Dot4Record* record) {
    Buffer b = dot4_record_buffer(record);
    if (!s->physical || s->handle < 0) {
        buffer_release(&b);
        return false;
    }
    // From the main loop the write must not wait: a refused record goes back to the pool.
    int handle = task_current_id() < 0 ? (s->handle | PORT_NO_TASK) : s->handle;
    Ticks timeout = s->write_timeout > 0 ? s->write_timeout : s->txn_timeout;
    if (s->physical->write(handle, &b, timeout)) return true;
    // A refused write leaves the buffer here; its release hook puts the record back in the pool.
    buffer_release(&b);
    return false;
}

void dot4_wake_owners(Dot4Session* s) {
    for (Dot4Channel& c : s->channels) {
        if (!c.in_use) continue;
        if (c.owner >= 0) task_signal(c.owner, DOT4_EV_GONE);
        if (c.waiter >= 0) task_signal(c.waiter, DOT4_EV_GONE);
    }
}

void dot4_link_lost(Dot4Session* s) {
    // Later calls return here, so owners are signalled once per lost link.
    if (!s->connected) return;
    s->connected = 0;
    dot4_wake_owners(s);
}
