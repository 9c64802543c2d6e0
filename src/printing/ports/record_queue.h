// The write queue of a port that hands records to its device from the main loop (the serial
// line, the parallel port, the Type-B card's data channel, the VASK card's print channel): a
// ring of Buffer records. P has the fields `queue` (the slots, one more than it holds),
// `q_wpos`, `q_rpos` and `q_count`.
#pragma once
#include <sys/uio.h>

#include <cstdint>

#include "printing/ports/ports_internal.h"

constexpr uint32_t EV_RECORD_SENT = EV_PORT_IO | EV_LINE_PORT; // 0x804
constexpr uint32_t EV_QUEUE_WAIT = EV_PORT_IO | EV_JOB_CANCEL;

// Signals the task that claimed the port and the task that has it open.
inline void port_signal_owners(PeripheralIO* p, uint32_t events) {
    int claim_owner = port_claim_owner(p->port_index);
    if (claim_owner >= 0) task_signal(claim_owner, events);
    if (p->owner_task >= 0 && p->owner_task != claim_owner) task_signal(p->owner_task, events);
}

template <class P> constexpr int32_t record_queue_slots(const P* p) {
    return int32_t(sizeof p->queue / sizeof p->queue[0]);
}

// Drops every queued record; job data among them never reaches the printer.
template <class P> void record_queue_clear(P* p) {
    while (p->q_count > 0) {
        if (port_job_record(p->queue[p->q_rpos])) port_note_data_lost(p->port_index);
        port_release_buffer(p->port_index, &p->queue[p->q_rpos]);
        p->q_rpos = (p->q_rpos + 1) % record_queue_slots(p);
        p->q_count -= 1;
    }
    p->q_wpos = p->q_rpos = 0;
}

// The head record left the queue: it is released and the writers learn there is room (by
// `events`, EV_RECORD_SENT unless the port tells them otherwise).
template <class P> void record_queue_sent(P* p, uint32_t events = EV_RECORD_SENT) {
    Buffer done = p->queue[p->q_rpos];
    p->q_rpos = (p->q_rpos + 1) % record_queue_slots(p);
    p->q_count -= 1;
    port_release_buffer(p->port_index, &done);
    port_signal_owners(p, events);
}

// The queued records from the head on, up to the first empty one, as one gather list of at
// most `room` entries.
template <class P> int record_queue_gather(const P* p, iovec* iov, int room) {
    int count = 0;
    for (int k = 0, pos = p->q_rpos; k < p->q_count && count < room;
         ++k, pos = (pos + 1) % record_queue_slots(p)) {
        const Buffer& record = p->queue[pos];
        if (record.length <= 0 || !record.data) break;
        iov[count].iov_base = record.data;
        iov[count].iov_len = static_cast<size_t>(record.length);
        ++count;
    }
    return count;
}

// The device took n bytes from the head on: whole records leave the queue (each signalled by
// `events`), a part of the next one moves its start.
template <class P> void record_queue_advance(P* p, intptr_t n, uint32_t events = EV_RECORD_SENT) {
    while (n > 0 && p->q_count > 0) {
        Buffer& head = p->queue[p->q_rpos];
        if (n < head.length) {
            head.data += n;
            head.length -= n;
            return;
        }
        n -= head.length;
        record_queue_sent(p, events);
    }
}

template <class P> void record_queue_push(P* p, const Buffer* record) {
    p->queue[p->q_wpos] = *record;
    p->q_wpos = (p->q_wpos + 1) % record_queue_slots(p);
    p->q_count += 1;
}

// Waits (in a task) until the queue has drained, the time-out passed (0: none) or the job was
// cancelled (the queue is then dropped).
template <class P> void record_queue_flush(P* p, Ticks timeout) {
    int32_t ticks = timeout <= 0 ? 0 : (timeout > INT32_MAX ? INT32_MAX : int32_t(timeout));
    while (p->q_count > 0) {
        uint32_t ev = task_wait(EV_QUEUE_WAIT, ticks);
        if (ev & EV_JOB_CANCEL) {
            record_queue_clear(p);
            return;
        }
        if (ev == 0 || (ev & EV_TIMEOUT)) return; // time-out (or no task to wait in)
    }
}
