// The receive dispatcher of a session (its service operation, run on every main-loop pass):
// close requests, credit given back, and the packets the printer has sent.
#include <cstdio>
#include <cstring>

#include "printing/ports/dot4/dot4_session.h"

namespace {

// Runs one pass of a session's receive side: it services the physical port, then handles postponed
// closes, one credit return and a limited number of packets. receive_one keeps a header in
// s->header until its payload has arrived, then passes channel 0/0 to on_transaction, which splits
// replies from commands, and other channels to on_data. Handlers report trouble by setting
// s->error, and dot4_process then ends the session. The txn_lock taken in credit_back stays held
// across passes until a Credit reply or a timeout.
constexpr int PACKETS_PER_PASS = 16;

// Reads and drops n bytes of the physical port's ring.
void skip(Dot4Session* s, int h, size_t n) {
    uint8_t junk[256];
    while (n > 0) {
        int got = s->physical->read(h, junk, n < sizeof junk ? n : sizeof junk, 0);
        // A read that yields nothing ends the loop, which would otherwise spin forever.
        if (got <= 0) return;
        n -= size_t(got);
    }
}

void fail(Dot4Session* s, int code) {
    s->error = code;
}

void fail_and_tell(Dot4Session* s, int code) {
    s->error = code;
    s->dot4->send_error(s, code);
}

// Closes requested while the channel was busy, once it is idle.
void close_pending(Dot4Session* s) {
    for (Dot4Channel& c : s->channels) {
        if (!c.in_use || !c.close_pending || c.state != DOT4_IDLE) continue;
        // An owner waiting for data gets its queued packets first; the close stays pending for a
        // later pass.
        if (c.q_count > 0 && c.owner >= 0 && task_waits_for(c.owner, DOT4_EV_DATA)) {
            task_signal(c.owner, DOT4_EV_DATA);
            continue;
        }
        s->dot4->reply_close(s, c.primary, c.secondary, 0);
        c.close_pending = 0;
        if (c.owner >= 0) { // its user frees it when it closes
            c.closed = 1;
            task_signal(c.owner, DOT4_EV_GONE);
        } else {
            dot4_channel_free(s, &c);
        }
    }
}

// At most one Credit command per pass, for the first channel that owes the printer credit.
void credit_back(Dot4Session* s) {
    for (Dot4Channel& c : s->channels) {
        if (!c.in_use || c.primary == 0 || !c.credit_owed || c.owed <= 0) continue;
        // This code must not wait, so while the lock is held the debt is left for a later pass.
        if (s->txn_lock.count != 0) return;
        lock_take(&s->txn_lock, 0);
        // The lock stays held on return: on_reply releases it at the Credit reply, dot4_process
        // once txn_timeout has passed.
        s->credit_pending = 1;
        s->credit_since = clock_ticks();
        c.credit_owed = 0;
        s->dot4->send_credit(s, &c, c.owed);
        c.owed = 0;
        return;
    }
}

void on_reply(Dot4Session* s, Dot4Channel* c, const uint8_t* header, const uint8_t* p, size_t n) {
    // Drops the reply bit to get the command answered: 0x81 gives 1.
    uint8_t base = p[0] & 0x7F;
    Dot4Record* r = dot4_packet_take();
    if (!r) return fail(s, DOT4_ERR_NO_RECORD);
    // A payload too long for the record is cut short, not refused.
    size_t keep = n < size_t(DOT4_RECORD_PAYLOAD) ? n : size_t(DOT4_RECORD_PAYLOAD);
    memcpy(r->bytes, header, DOT4_HEADER_SIZE);
    memcpy(r->bytes + DOT4_HEADER_SIZE, p, keep);
    r->length = int32_t(DOT4_HEADER_SIZE + keep);
    bool known = base <= DOT4_CREDIT_REQUEST || (base >= 7 && base <= DOT4_GET_SERVICE_NAME);
    if (!known) {
        dot4_packet_put(r);
        fail(s, DOT4_ERR_UNKNOWN_REPLY);
    } else if (c && c->state == base && c->waiter >= 0 && c->reply < 0) {
        // Taken only if the channel awaits this very command, has a waiter and holds no earlier
        // reply. The channel now owns the record, and the waiter gets its pool index.
        c->reply = dot4_record_index(r);
        c->state = DOT4_IDLE;
        task_post(c->waiter, DOT4_MSG_REPLY, uint32_t(c->reply));
    } else {
        dot4_packet_put(r);
    }
    // Checked even if no waiter took the reply, because credit_back stores none and its lock must
    // still be released.
    if (base == DOT4_CREDIT && s->credit_pending) {
        lock_release(&s->txn_lock);
        s->credit_pending = 0;
    }
}

void on_close_request(Dot4Session* s, Dot4Channel* c, const uint8_t* p, size_t n) {
    // A channel with a zero number is not closed: the answer carries result 3 and the packet's own
    // numbers, or 0 where the packet is too short.
    if (!c->primary || !c->secondary) {
        s->dot4->reply_close(s, n > 1 ? p[1] : 0, n > 2 ? p[2] : 0, 3);
        return;
    }
    // Postponed to close_pending while a transaction runs or an owner has unread packets.
    if (c->state != DOT4_IDLE || (c->q_count > 0 && c->owner >= 0)) {
        c->close_pending = 1;
        return;
    }
    s->dot4->reply_close(s, c->primary, c->secondary, 0);
    if (c->owner >= 0) {
        c->closed = 1;
        task_signal(c->owner, DOT4_EV_GONE);
    } else {
        dot4_channel_free(s, c);
    }
}

void on_command(Dot4Session* s, Dot4Channel* c, const uint8_t* p, size_t n) {
    switch (p[0]) {
    case DOT4_CREDIT:
        // The 16-bit credit sits at bytes 3 and 4, so 5 bytes are the least that can be read.
        if (n < 5) return fail(s, DOT4_ERR_BAD_LENGTH);
        c->credit += dot4_get16(p + 3);
        c->exhausted = c->credit < 1;
        if (c->state == DOT4_WAIT_CREDIT) {
            c->state = DOT4_IDLE;
            if (c->owner >= 0) task_signal(c->owner, EV_DOT4_CREDIT);
        }
        if (c->owner >= 0) task_signal(c->owner, EV_PORT_IO);
        s->dot4->reply_credit(s, c, 0);
        return;
    case DOT4_CREDIT_REQUEST:
        // Grants all that is owed: with owed at 3 the answer is 3 and the debt becomes 0. With
        // nothing owed the answer is 0, and credit_owed makes credit_back send credit once a
        // buffer is free again.
        s->dot4->reply_credit_request(s, c, c->owed);
        if (c->owed == 0) c->credit_owed = 1;
        c->owed = 0;
        return;
    case DOT4_ERROR:
        s->error = s->dot4->error_code(p, n);
        return;
    case DOT4_INIT:
        s->dot4->reply_init(s, 0x20);
        return;
    case DOT4_OPEN_CHANNEL: {
        Dot4Channel* accepted = nullptr;
        int result = dot4_accept_channel(s, c, p, n, &accepted);
        if (accepted) {
            s->dot4->reply_open(s, accepted, result);
        } else {
            // A temporary record carries the two numbers into the reply, so a refusal takes no
            // slot.
            Dot4Channel refused;
            refused.primary = n > 1 ? p[1] : 0;
            refused.secondary = n > 2 ? p[2] : 0;
            s->dot4->reply_open(s, &refused, result);
        }
        return;
    }
    case DOT4_CLOSE_CHANNEL:
        return on_close_request(s, c, p, n);
    case DOT4_EXIT:
        s->dot4->reply_exit(s);
        dot4_link_lost(s); // the owners of channels stop as well
        // The printer restarts: the physical port waits for it at its next connect.
        if (s->physical) s->physical->first_start = 1;
        if (portd_task_id() >= 0) task_signal(portd_task_id(), EV_PORTD_WAKE);
        return;
    default:
        printf("%s: unsupported peripheral request:%d rest:%d\n", "poll", p[0], int(n) - 1);
        fflush(stdout);
    }
}

void on_transaction(Dot4Session* s, int h, const uint8_t* header, size_t n) {
    uint8_t p[DOT4_TXN_PAYLOAD_MAX];
    if (n < 1 || n > sizeof p) {
        // The payload must still leave the ring, or its bytes would be read as the next header.
        skip(s, h, n);
        return fail(s, DOT4_ERR_BAD_LENGTH);
    }
    if (s->physical->read(h, p, n, 0) != int(n)) return fail(s, DOT4_ERR_BAD_LENGTH);
    Dot4Header hd = dot4_header_get(header);
    Dot4Channel* c = s->dot4->find_channel(s, hd, p, n);
    uint8_t cmd = p[0];
    // The reply to a close may arrive after its channel was freed; that is no error.
    if (!c && cmd == (DOT4_CLOSE_CHANNEL | DOT4_REPLY)) return;
    // A Credit reply passes without a channel since it may have to release txn_lock, and an open
    // request since its channel may not exist yet.
    if (!c && cmd != (DOT4_CREDIT | DOT4_REPLY) && cmd != DOT4_OPEN_CHANNEL) {
        return fail_and_tell(s, DOT4_ERR_UNKNOWN_CHANNEL);
    }
    if (cmd & DOT4_REPLY) return on_reply(s, c, header, p, n);
    on_command(s, c, p, n);
}

void on_data(Dot4Session* s, int h, const Dot4Header& hd, size_t n) {
    Dot4Channel* c = nullptr;
    for (Dot4Channel& ch : s->channels)
        if (ch.in_use && &ch != s->txn && ch.primary == hd.primary && ch.secondary == hd.secondary)
            c = &ch;
    if (!c) {
        skip(s, h, n);
        return fail_and_tell(s, DOT4_ERR_UNKNOWN_CHANNEL);
    }
    // Credit carried in the header counts even if the data is dropped below.
    c->credit += hd.credit;
    c->exhausted = c->credit < 1;
    if (hd.credit && c->state == DOT4_WAIT_CREDIT) {
        c->state = DOT4_IDLE;
        if (c->owner >= 0) task_signal(c->owner, EV_DOT4_CREDIT);
    }
    if (c->free_count == 0) {
        c->credit_owed = 1;
        skip(s, h, n);
        return fail_and_tell(s, DOT4_ERR_NO_BUFFER);
    }
    Buffer b = c->free_bufs[--c->free_count];
    // The last free buffer is now in use, so credit_back is asked to return credit as soon as owed
    // rises above 0.
    if (c->free_count == 0) c->credit_owed = 1;
    if (n > size_t(b.size)) {
        c->free_bufs[c->free_count++] = b;
        skip(s, h, n);
        return fail(s, DOT4_ERR_BAD_LENGTH);
    }
    b.data = b.base;
    b.length = s->physical->read(h, b.data, n, 0);
    // Print channel data goes to the session's own ring instead of the queue. Data with no owner,
    // or beyond DOT4_QUEUE_MAX, is dropped. Either way the buffer is free again at once, so one
    // more credit is owed.
    if (c == s->print || c->owner < 0 || c->q_count >= DOT4_QUEUE_MAX) {
        if (c == s->print) {
            ring_append(s, b.data, size_t(b.length));
            receive_dispatch(s, c->owner);
        }
        c->free_bufs[c->free_count++] = b;
        c->owed += 1;
        return;
    }
    // The tail slot wraps around: with 4 slots, q_rpos 3 and q_count 2 would give slot 1.
    c->queue[(c->q_rpos + c->q_count) % DOT4_QUEUE_SLOTS] = b;
    c->q_count += 1;
    task_signal(c->owner, DOT4_EV_DATA);
}

// One packet when the whole of it has arrived; false when none was complete.
bool receive_one(Dot4Session* s, int h) {
    PeripheralIO* ph = s->physical;
    // A header read in an earlier pass has already left the ring and must not be read again.
    if (!s->header_pending) {
        if (ph->rx_count < int32_t(DOT4_HEADER_SIZE)) return false;
        if (ph->read(h, s->header, DOT4_HEADER_SIZE, 0) != int(DOT4_HEADER_SIZE)) return false;
        s->header_pending = 1;
    }
    Dot4Header hd = dot4_header_get(s->header);
    int n = dot4_payload_length(hd);
    // A length below the header, or one the receive ring can never hold, is no packet.
    if (n < 0 || n > RX_RING_MAX / 2) {
        s->header_pending = 0;
        fail(s, DOT4_ERR_BAD_LENGTH);
        return false;
    }
    // header_pending stays set, so the next pass resumes with this header.
    if (ph->rx_count < n) return false;
    s->header_pending = 0;
    if (hd.primary == 0 && hd.secondary == 0)
        on_transaction(s, h, s->header, size_t(n));
    else
        on_data(s, h, hd, size_t(n));
    return s->error == 0;
}

} // namespace

void dot4_process(PeripheralIO* p) {
    auto* s = static_cast<Dot4Session*>(p);
    if (!s->physical || s->handle < 0) return;
    s->physical->service();
    if (!s->physical->connected) return dot4_link_lost(s);
    // An unanswered Credit would hold txn_lock for good and block senders, so it is released and
    // the session ends with an error.
    if (s->credit_pending && clock_ticks() - s->credit_since > s->txn_timeout) {
        s->credit_pending = 0;
        lock_release(&s->txn_lock);
        fail(s, DOT4_ERR_CREDIT_TIMEOUT);
    } else if (!s->writing) {
        int h = task_current_id() < 0 ? (s->handle | PORT_NO_TASK) : s->handle;
        close_pending(s);
        credit_back(s);
        for (int i = 0; i < PACKETS_PER_PASS && !s->error && receive_one(s, h); ++i) {
        }
    }
    // dot4_link_lost clears connected, so this message is printed once per connection.
    if (s->error && s->connected) {
        printf("dot4: session on port %d ended, error 0x%X\n", s->port_index + 1, s->error);
        fflush(stdout);
        dot4_link_lost(s);
    }
}
