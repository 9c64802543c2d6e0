// The data pumps: a connection's data into a job, the printer's replies back to the client.
#include <cstring>

#include "params/params.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "printing/protocols/raw_tcp.h"

namespace {

int32_t receive_timeout() {
    return static_cast<int32_t>(g_params.job_rcvtmout) * TICKS_PER_SECOND;
}

int job_port(const PrintJob* job) {
    if (job->physical) return job->printer;
    if (job->printer < 0 || job->printer >= 8) return -1;
    return g_params.lp[job->printer].prt_port;
}

bool bidirectional(int port) {
    PortClaim* claim = port_claim(port);
    return claim && (claim->mode & OPEN_BIDIRECTIONAL);
}

// Waits for room in the port or data from it; false when neither came in time.
bool wait_room_or_data() {
    int32_t data = TCP_OK;
    int32_t room = TCP_OK;
    return stream_wait_events(&data, &room, PUMP_ROOM_WAIT) > 0;
}

struct BackChannel {
    int port;
    bool write_back;
    bool peer_failed = false; // the client stopped taking replies: the rest is dropped
};

// Every chunk the port received goes to the client (waiting) and is released. Returns the
// number of bytes that reached the client.
int64_t serve_back_channel(Stream* st, BackChannel* bc, bool always) {
    int64_t forwarded = 0;
    Buffer chunk;
    while (port_next_received(bc->port, &chunk)) {
        if ((bc->write_back || always) && !bc->peer_failed && chunk.length > 0) {
            if (stream_write(st, chunk.data, static_cast<size_t>(chunk.length)) < 0)
                bc->peer_failed = true;
            else
                forwarded += chunk.length;
        }
        port_consume_received(bc->port, &chunk);
    }
    return forwarded;
}

// Whether the client ended its input in order (a half-close) after data reached the printer:
// it may still be waiting for the printer's answer.
bool awaits_answer(const Stream* st, const PrintJob* job, const BackChannel* bc) {
    return bc->write_back && !bc->peer_failed && st->ended && st->end_reason == IO_CLOSED &&
           job->bytes > 0 && !job_finished(job) && port_writable(bc->port) >= 0;
}

// The port went away, or can take nothing more for the job: the client's data is no longer
// taken. The job is still whole when its client had already ended it in order and the port
// lost none of what it had taken (known once the ended link has let go of its device).
bool whole_at_the_loss(Stream* st, int port) {
    if (port < 0 || !stream_input_ended(st)) return false;
    port_wait_let_go(port);
    return !port_data_lost(port);
}

// After the client's half-close: forwards the printer's replies until the printer has been
// quiet for a short while (the receive time-out when shorter), the client stops taking them,
// or the job is canceled. The quiet time starts over with every reply, with every record the
// port hands to its device (EV_LINE_PORT) and while the port's queue is full: the printer
// answers what it has received.
void forward_until_quiet(Stream* st, PrintJob* job, BackChannel* bc) {
    int32_t quiet = PUMP_REPLY_QUIET;
    if (receive_timeout() > 0 && receive_timeout() < quiet) quiet = receive_timeout();
    Ticks deadline = clock_ticks() + quiet;
    for (;;) {
        if (serve_back_channel(st, bc, false) > 0) deadline = clock_ticks() + quiet;
        if (bc->peer_failed || job_finished(job)) return;
        int room = port_writable(bc->port);
        if (room < 0) break; // the port went away
        if (room == 0) deadline = clock_ticks() + quiet;
        Ticks left = deadline - clock_ticks();
        if (left <= 0) return;
        uint32_t ev =
            task_wait(EV_PORT_DATA | EV_LINE_PORT | EV_JOB_CANCEL, static_cast<int32_t>(left));
        if (ev & EV_JOB_CANCEL) break;
        if (ev & EV_LINE_PORT) deadline = clock_ticks() + quiet;
    }
    // The job's end is judged next: on what the ended link lost, once it has let go.
    port_wait_let_go(bc->port);
}

// Hands one chunk of input (owned by `chunk`) to the job; false when the job refused it.
bool write_chunk(PrintJob* job, Buffer* chunk) {
    if (chunk->length <= 0) {
        buffer_release(chunk);
        return true;
    }
    return job_write(job, chunk) != 0;
}

} // namespace

int job_pump(Stream* st, PrintJob* job) {
    st->event_mask = EV_PORT_DATA | EV_JOB_CANCEL;
    st->read_timeout = receive_timeout();
    int port = job_port(job);
    BackChannel bc{port, bidirectional(port)};
    bool port_gone = false;
    while (job->state <= JOB_CANCELED) {
        int room = port_writable(port);
        if (room < 0) {
            // What the port had taken may never print, unless the client had ended already.
            if (!whole_at_the_loss(st, port)) job_abort(job);
            port_gone = true;
            break;
        }
        if (room == 0) {
            if (!wait_room_or_data()) {
                if (job->state > JOB_STOPPED) break;
                job_stopped(job);
            }
            serve_back_channel(st, &bc, false);
            continue;
        }
        Buffer chunk;
        if (stream_take_received(st, &chunk)) {
            if (!write_chunk(job, &chunk)) break;
            // A fast client and printer never make the pump wait: the others' turn.
            if (task_slice_over()) task_yield();
            continue;
        }
        if (st->events & EV_JOB_CANCEL) {
            // The port wakes its writer this way when its device goes away (it may be back
            // already): the rest of the client's data is not taken, so the job is not whole
            // unless the client had ended it.
            if (!whole_at_the_loss(st, port)) job_abort(job);
            port_gone = true;
            break;
        }
        if (st->ended) break;
        serve_back_channel(st, &bc, false); // the read was cut short by printer data
    }
    // A printer that went away answers nothing more.
    if (!port_gone && awaits_answer(st, job, &bc)) forward_until_quiet(st, job, &bc);
    serve_back_channel(st, &bc, true);
    return 1;
}

bool job_pump_whole(const Stream* st) {
    return !st->ended || st->end_reason == IO_CLOSED;
}

int64_t job_pump_ring(Stream* st, PrintJob* job, int64_t length, int* last_byte) {
    // The printer's replies and a cancel cut the pump's reads only: the caller reads on after
    // it (the next chunk's size, LPD's next command) with its own wake-ups.
    uint32_t caller_mask = st->event_mask;
    st->event_mask = EV_PORT_DATA | EV_JOB_CANCEL;
    st->read_timeout = receive_timeout();
    if (last_byte) *last_byte = -1;
    int port = job_port(job);
    BackChannel bc{port, bidirectional(port)};
    int64_t remaining = length;
    int64_t taken = 0;
    while (remaining != 0) {
        int room = port_writable(port);
        if (room < 0) {
            job_abort(job); // the port went away: what it had taken may never print
            break;
        }
        if (room == 0) {
            if (!wait_room_or_data()) job_stopped(job);
            serve_back_channel(st, &bc, false);
            continue;
        }
        // The Stream's current input, refilled only once it is used up: bytes after the
        // data stay in the Stream for the caller.
        Buffer chunk;
        if (!stream_peek(st, &chunk, 0)) {
            if (st->ended) break;
            if (st->events & EV_JOB_CANCEL) {
                // The port's device went away while the client paused (as in job_pump): the
                // job cannot print whole, which is its printer's fault, not its body's.
                job_abort(job);
                break;
            }
            serve_back_channel(st, &bc, false);
            continue;
        }
        int64_t take = chunk.length;
        if (remaining > 0 && take > remaining) take = remaining;
        // A copy of the bytes for the job; the Stream keeps its chunk and skips them.
        Buffer piece;
        bool ok = true;
        if (take > 0) {
            if (!buffer_alloc(&piece, static_cast<intptr_t>(take))) break;
            memcpy(piece.data, chunk.data, static_cast<size_t>(take));
            piece.length = static_cast<intptr_t>(take);
            ok = job_write(job, &piece) != 0;
        }
        bool ends_here = remaining > 0 && chunk.length > remaining;
        if (ends_here && last_byte) *last_byte = chunk.data[remaining];
        // The byte handed back is consumed with the data (LPD's end-of-file mark).
        stream_skip(st, static_cast<size_t>(take) + (ends_here ? 1 : 0));
        if (remaining > 0) remaining -= take;
        taken += take;
        if (!ok) break;
        // A fast client and printer never make the pump wait: the others' turn.
        if (task_slice_over()) task_yield();
    }
    serve_back_channel(st, &bc, false);
    st->event_mask = caller_mask;
    return taken;
}
