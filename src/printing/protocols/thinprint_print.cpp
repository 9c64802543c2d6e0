// Task "Thp-printer": claims the printer port for a ThinPrint connection, hands over to it, and
// writes the decompressed blocks it queues into the job.
#include <algorithm>

#include "params/params.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "printing/protocols/job_intake.h"
#include "printing/protocols/thinprint.h"

namespace {

bool connection_ended(const TpContext* x) {
    return x->connection_task < 0;
}

bool connection_stays(void* context) {
    return !connection_ended(static_cast<const TpContext*>(context));
}

// A job record for the context's printer, or null (no record free: try again later).
PrintJob* take_record(TpContext* x) {
    PrintJob* job = job_init(job_alloc(), x->printer);
    if (job_is_dummy(job)) {
        job_release(job);
        return nullptr;
    }
    job->protocol = JOB_PROTO_THINPRINT;
    job_set_host(job, x->host);
    return job;
}

// A job record while the connection lasts (none free: tried again later); null once it ended.
PrintJob* record_while_connected(TpContext* x) {
    for (;;) {
        if (connection_ended(x)) return nullptr;
        if (PrintJob* job = take_record(x)) return job;
        task_wait(0, TP_NO_RECORD_WAIT);
    }
}

// Waits until the job holds its printer port; false when the connection ended first (the
// record goes back unused) or the job was canceled while it waited (it has been ended).
bool claim_port(TpContext* x) {
    PrintJob* job = record_while_connected(x);
    if (!job) return false;
    ClaimClient client{.stays = connection_stays, .client = x};
    if (job_claim(job, ENTRANCE_THINPRINT, OPEN_BIDIRECTIONAL, client) != CLAIM_HELD) return false;
    x->job = job;
    x->claimed = true;
    return true;
}

int job_port(const TpContext* x) {
    return g_params.lp[x->printer].prt_port;
}

// The protocol has no way back to the server: what the printer says is dropped.
void drop_replies(const TpContext* x) {
    Buffer chunk;
    int port = job_port(x);
    while (port_next_received(port, &chunk))
        port_consume_received(port, &chunk);
}

// One block into the job in pieces; the block goes back to the ring once the port has
// released every piece. A failed write (the job was aborted) stops the block.
void write_block(TpContext* x, Buffer* block) {
    for (intptr_t at = 0; at < block->length; at += TP_WRITE_PIECE) {
        Buffer piece = tp_ring_piece(block, at, std::min(TP_WRITE_PIECE, block->length - at));
        if (!job_write(x->job, &piece)) break;
    }
    buffer_release(block);
}

void print_blocks(TpContext* x) {
    for (;;) {
        Buffer block;
        if (tp_queue_take(x, &block)) {
            write_block(x, &block);
            if (!connection_ended(x)) task_signal(x->connection_task, EV_PORT_IO);
            continue;
        }
        drop_replies(x);
        if (connection_ended(x)) return;
        task_wait(EV_PORT_IO | EV_PORT_DATA, TP_HANDOVER_WAIT);
    }
}

} // namespace

void tp_queue_put(TpContext* x, Buffer* block) {
    x->queue[x->wpos] = *block;
    buffer_disown(block);
    x->total += block->length;
    x->wpos = (x->wpos + 1) % TP_QUEUE;
    ++x->count;
}

bool tp_queue_take(TpContext* x, Buffer* block) {
    if (x->count == 0) return false;
    *block = x->queue[x->rpos];
    x->queue[x->rpos] = Buffer{};
    x->rpos = (x->rpos + 1) % TP_QUEUE;
    --x->count;
    x->total -= block->length;
    return true;
}

void tp_print_task(intptr_t context, intptr_t) {
    auto* x = reinterpret_cast<TpContext*>(context);
    bool claimed = claim_port(x);
    lock_release(&x->handover); // the connection goes on (or learns that nothing prints)
    if (claimed) print_blocks(x);
    while (!connection_ended(x))
        task_wait(EV_PORT_IO, TP_HANDOVER_WAIT);
    Buffer left;
    while (tp_queue_take(x, &left))
        buffer_release(&left);
    if (claimed && x->cut) job_abort(x->job);
    if (claimed) job_end(x->job);
    delete x;
}
