// Data on a channel: credit waits, packets written to the printer, packets read by the owner.
#include <cstring>

#include "printing/ports/dot4/dot4_session.h"

namespace {

constexpr Ticks CREDIT_WAIT_TICKS = 100;
constexpr int CREDITS_ASKED = 16;
constexpr int EPSON_CONTROL = 135;

bool usable(const Dot4Session* s, const Dot4Channel* c) {
    return c && c->in_use && !c->closed && s->connected && c->owner == task_current_id();
}

Ticks lock_ticks(const Dot4Session* s) {
    return 2 * Ticks(s->txn_timeout);
}

// Job data goes on the print channel only: the other channels' packets are the link's own.
bool carries_job_data(const Dot4Channel* c) {
    return c->code == DOT4_CODE_PRINT;
}

// One packet of the channel: header (with the credit owed to the printer) and data.
bool send_packet(Dot4Session* s, Dot4Channel* c, const uint8_t* data, size_t n) {
    Buffer pkt;
    if (!buffer_alloc(&pkt, intptr_t(n + DOT4_HEADER_SIZE))) return false;
    Dot4Header h;
    h.primary = uint8_t(c->primary);
    h.secondary = uint8_t(c->secondary);
    h.length = uint16_t(n + DOT4_HEADER_SIZE);
    int granted = c->owed > 0xFF ? 0xFF : c->owed;
    h.credit = uint8_t(granted);
    h.control = c->code == EPSON_CONTROL ? 1 : 0;
    dot4_header_put(pkt.data, h);
    memcpy(pkt.data + DOT4_HEADER_SIZE, data, n);
    pkt.length = intptr_t(n + DOT4_HEADER_SIZE);
    if (!carries_job_data(c)) pkt.flags |= BUF_CONTROL;
    if (port_lock_take(&s->txn_lock, int32_t(lock_ticks(s))) != 1) {
        buffer_release(&pkt);
        return false;
    }
    Ticks timeout = s->write_timeout > 0 ? s->write_timeout : lock_ticks(s);
    int taken = s->connected ? s->physical->write(s->handle, &pkt, timeout) : 0;
    lock_release(&s->txn_lock);
    if (!taken) {
        buffer_release(&pkt);
        return false;
    }
    c->owed -= granted;
    c->credit -= 1;
    c->exhausted = c->credit < 1;
    return true;
}

} // namespace

int dot4_wait_credit(Dot4Session* s, Dot4Channel* c) {
    if (!s->physical->connected) dot4_link_lost(s);
    if (c->credit < 1 && s->connected) {
        c->state = DOT4_WAIT_CREDIT;
        Ticks end = clock_ticks() + CREDIT_WAIT_TICKS;
        while (c->credit < 1 && s->connected && !c->closed && clock_ticks() < end) {
            uint32_t ev = task_wait(EV_DOT4_CREDIT | DOT4_EV_GONE, int32_t(end - clock_ticks()));
            if (ev & DOT4_EV_GONE) break;
        }
        if (c->state == DOT4_WAIT_CREDIT) c->state = DOT4_IDLE;
    }
    if (!s->connected || c->closed) return -1;
    if (c->credit < 1 && !s->dot4->credit_request(s, c, CREDITS_ASKED))
        return s->connected && s->physical->connected ? 0 : -1;
    if (!s->connected || c->closed) return -1;
    return c->credit > 0 ? c->credit : 0;
}

int dot4_write(PeripheralIO* p, int handle, Buffer* record, Ticks timeout) {
    auto* s = static_cast<Dot4Session*>(p);
    Dot4Inside inside(s); // credit waits: the session may be torn down meanwhile
    Dot4Channel* c = dot4_channel_of(s, handle);
    if (!usable(s, c) || !record) return 0;
    if (record->length <= 0) return s->physical->write(s->handle, record, s->write_timeout);
    Ticks start = clock_ticks();
    intptr_t sent = 0;
    while (sent < record->length) {
        int credit = 0;
        for (;;) {
            credit = dot4_wait_credit(s, c);
            if (credit != 0 || (timeout > 0 && clock_ticks() - start >= timeout)) break;
        }
        size_t n = size_t(record->length - sent);
        if (n > size_t(c->h2p)) n = size_t(c->h2p);
        if (credit <= 0 || !send_packet(s, c, record->data + sent, n)) break;
        sent += intptr_t(n);
    }
    if (sent == record->length) {
        buffer_release(record);
        return 1;
    }
    // The record stays the caller's, but its data never reached the printer whole: job data
    // makes the job on this port not complete; a request of another channel (a status query
    // of a job waiting for the port) takes nothing from it.
    if (carries_job_data(c)) port_note_data_lost(s->port_index);
    return 0;
}

int dot4_read(PeripheralIO* p, int handle, void* buf, size_t n, Ticks timeout) {
    auto* s = static_cast<Dot4Session*>(p);
    Dot4Inside inside(s);
    Dot4Channel* c = dot4_channel_of(s, handle);
    if (!c || c->owner != task_current_id()) return -1;
    Ticks end = clock_ticks() + timeout;
    while (c->q_count == 0) {
        if (c->closed || !s->connected) return -1;
        Ticks left = timeout > 0 ? end - clock_ticks() : 0;
        if (timeout > 0 && left <= 0) return 0;
        uint32_t ev = task_wait(DOT4_EV_DATA | DOT4_EV_GONE, int32_t(left));
        if ((ev & DOT4_EV_GONE) && c->q_count == 0) return -1;
    }
    Buffer& b = c->queue[c->q_rpos];
    size_t k = n < size_t(b.length) ? n : size_t(b.length);
    memcpy(buf, b.data, k);
    b.data += k;
    b.length -= intptr_t(k);
    if (b.length == 0) {
        b.data = b.base;
        c->free_bufs[c->free_count++] = b;
        c->q_rpos = (c->q_rpos + 1) % DOT4_QUEUE_SLOTS;
        c->q_count -= 1;
        c->owed += 1;
    }
    return int(k);
}
