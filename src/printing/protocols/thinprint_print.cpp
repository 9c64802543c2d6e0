// Task "Thp-printer": claims the printer port for a ThinPrint connection, hands over to it, and
// writes the decompressed blocks it queues into the job.
#include <algorithm>

#include "params/params.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "printing/protocols/thinprint.h"

namespace {

bool connection_ended(const TpContext* x) {
    return x->connection_task < 0;
}

// Hands back a record that never printed: no history entry, no job event.
void hand_back(PrintJob* job) {
    job_release(job);
    job_to_history(job);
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

// Tries until the job holds its printer port; false when the connection ended first or the
// job was canceled while it waited.
bool claim_port(TpContext* x) {
    PrintJob* job = nullptr;
    for (;;) {
        if (connection_ended(x)) {
            if (job) hand_back(job);
            return false;
        }
        if (!job) job = take_record(x);
        if (!job) {
            task_wait(0, TP_NO_RECORD_WAIT);
            continue;
        }
        if (job_start(job, OPEN_BIDIRECTIONAL)) {
            x->job = job;
            x->claimed = true;
            return true;
        }
        if (job_finished(job)) {
            job_end(job);
            return false;
        }
        task_wait(0, TP_CLAIM_RETRY);
    }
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
    if (claimed) job_end(x->job);
    delete x;
}
