// The data pumps: a connection's data into a job, the printer's replies back to the client.
#include <cstring>

#include "core/params/params.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "printing/protocols/raw_tcp.h"

namespace {

constexpr int RING_SLOTS = 8;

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

// Every chunk the port received goes to the client (waiting) and is released.
void serve_back_channel(Stream* st, BackChannel* bc, bool always) {
    Buffer chunk;
    while (port_next_received(bc->port, &chunk)) {
        if ((bc->write_back || always) && !bc->peer_failed && chunk.length > 0) {
            if (stream_write(st, chunk.data, static_cast<size_t>(chunk.length)) < 0)
                bc->peer_failed = true;
        }
        port_consume_received(bc->port, &chunk);
    }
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
    while (job->state <= JOB_CANCELED) {
        int room = port_writable(port);
        if (room < 0) {
            job_cancel(job);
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
        if (stream_take_chunk(st, &chunk, 1)) {
            if (!write_chunk(job, &chunk)) break;
            continue;
        }
        if (st->ended || (st->events & EV_JOB_CANCEL)) break;
        serve_back_channel(st, &bc, false); // the read was cut short by printer data
    }
    serve_back_channel(st, &bc, true);
    return 1;
}

int job_pump_ring(Stream* st, PrintJob* job, int64_t length, int* last_byte) {
    st->event_mask = EV_PORT_DATA | EV_JOB_CANCEL;
    st->read_timeout = receive_timeout();
    if (last_byte) *last_byte = -1;
    int port = job_port(job);
    BackChannel bc{port, bidirectional(port)};
    int64_t remaining = length;
    while (remaining != 0) {
        int room = port_writable(port);
        if (room < 0) {
            job_cancel(job);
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
            if (st->ended || (st->events & EV_JOB_CANCEL)) break;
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
        if (!ok) break;
    }
    serve_back_channel(st, &bc, false);
    return 1;
}
