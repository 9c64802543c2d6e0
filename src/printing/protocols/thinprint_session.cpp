// Task "thinprint": the greeting, one command header, and its answer: the printer list, a
// value, the switch to TLS, or a print job received packet by packet into the ring.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/socket.h>

#include "io/dispatcher.h"
#include "io/stream_service.h"
#include "params/params.h"
#include "printing/lp/lp.h"
#include "printing/protocols/thinprint.h"

namespace {

struct TpSession {
    Stream stream;
    TpContext* context = nullptr;
    Ticks last_keep_alive = 0;
};

int send_byte(TpSession* s, uint8_t byte) {
    return stream_write(&s->stream, &byte, 1);
}

int keep_alive(void* session) {
    auto* s = static_cast<TpSession*>(session);
    s->last_keep_alive = clock_ticks();
    return send_byte(s, TP_REPLY_WAIT);
}

bool read_exact(Stream* st, void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        int got = stream_read(st, p, n);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

int32_t receive_timeout() {
    return static_cast<int32_t>(g_params.job_rcvtmout) * TICKS_PER_SECOND;
}

void send_value(TpSession* s, uint32_t value) {
    uint8_t reply[5] = {TP_REPLY_OK, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    stream_write(&s->stream, reply, sizeof reply);
}

void send_printer_list(TpSession* s, bool wide) {
    auto* reply = static_cast<uint8_t*>(malloc(TP_LIST_MAX + 1));
    if (!reply) {
        printf("ERROR, mem fault thinprint!\n");
        return;
    }
    TpPrinterEntry entries[8];
    for (int k = 0; k < 8; ++k)
        entries[k] = {g_params.lp[k].prt_name, g_params.lp[k].prt_class, g_params.lp[k].prt_driver};
    reply[0] = TP_REPLY_OK;
    size_t n = tp_printer_list_build(reply + 1, TP_LIST_MAX, entries, wide);
    stream_write(&s->stream, reply, n + 1);
    free(reply);
}

// Sends "wait" until the print task holds the printer port; false when the server left or
// the job ended before it printed.
bool wait_for_printer(TpSession* s, TpContext* x) {
    lock_take(&x->handover, 0); // free: the print task has not run yet
    while (!lock_take(&x->handover, TP_HANDOVER_WAIT))
        if (send_byte(s, TP_REPLY_WAIT) < 0) return false;
    return x->claimed;
}

// The job information block of command 13 into the job: false (3 or 0 sent) when it is
// missing, malformed or refuses the job.
bool take_job_info(TpSession* s, TpContext* x) {
    uint8_t head[2] = {};
    bool ok = read_exact(&s->stream, head, sizeof head);
    size_t length = static_cast<size_t>(head[0] | (head[1] << 8));
    auto* block = ok && length >= TP_JOB_INFO_MIN ? static_cast<uint8_t*>(malloc(length)) : nullptr;
    TpJobInfo info;
    ok = block && read_exact(&s->stream, block + 2, length - 2);
    if (ok) {
        memcpy(block, head, sizeof head);
        ok = tp_job_info_parse(block, length, &info);
    }
    if (!ok || info.refused) {
        free(block);
        send_byte(s, ok ? TP_REPLY_BAD_PACKET : TP_REPLY_REFUSED);
        return false;
    }
    job_set_user(x->job, info.user);
    job_set_name(x->job, info.name);
    job_set_host(x->job, info.host);
    free(block);
    return send_byte(s, TP_REPLY_OK) >= 0;
}

bool job_holds_port(const TpContext* x) {
    return x->claimed && !job_finished(x->job);
}

// How a packet ended: the job goes on, its empty packet ended it, or the transfer broke off
// (a short or silent read, a packet that does not decompress, a failed reply).
enum PacketEnd { PACKET_TAKEN, PACKET_JOB_END, PACKET_BROKE_OFF };

// One packet into a ring block and decompressed into a second one, queued for the print task.
PacketEnd take_packet(TpSession* s, TpContext* x) {
    uint8_t header[TP_PACKET_HEADER_SIZE];
    if (!read_exact(&s->stream, header, sizeof header)) return PACKET_BROKE_OFF;
    int32_t length = tp_packet_length(header);
    if (length < 0) return PACKET_BROKE_OFF;
    TpRing* ring = tp_ring();
    Buffer packet;
    if (!tp_ring_take(ring, &packet, keep_alive, s)) return PACKET_BROKE_OFF;
    Buffer out;
    if (!read_exact(&s->stream, packet.data, static_cast<size_t>(length)) ||
        !tp_ring_take(ring, &out, keep_alive, s)) {
        buffer_release(&packet);
        return PACKET_BROKE_OFF;
    }
    int32_t produced = tp_decompress(out.data, TP_BLOCK_SIZE, packet.data, length);
    buffer_release(&packet);
    if (produced < 0) {
        buffer_release(&out);
        send_byte(s, TP_REPLY_BAD_PACKET);
        return PACKET_BROKE_OFF;
    }
    // An empty packet ends the job.
    if (produced == 0 || !job_holds_port(x)) {
        buffer_release(&out);
        return PACKET_JOB_END;
    }
    out.length = produced;
    tp_queue_put(x, &out);
    task_signal(x->print_task, EV_PORT_IO);
    return send_byte(s, TP_REPLY_OK) >= 0 ? PACKET_TAKEN : PACKET_BROKE_OFF;
}

// The packets until the job's empty packet; false when the transfer broke off before it.
bool transfer_packets(TpSession* s, TpContext* x) {
    while (job_holds_port(x)) {
        while (x->count >= TP_QUEUE) {
            task_wait(EV_PORT_IO, TP_QUEUE_WAIT);
            if (x->count >= TP_QUEUE && clock_ticks() - s->last_keep_alive >= TP_KEEP_ALIVE &&
                keep_alive(s) < 0)
                return false;
        }
        PacketEnd end = take_packet(s, x);
        if (end != PACKET_TAKEN) return end == PACKET_JOB_END;
    }
    return true;
}

void tp_transfer(TpSession* s, TpContext* x) {
    s->stream.read_timeout = receive_timeout();
    s->last_keep_alive = clock_ticks();
    // A job whose data broke off did not print whole: the print task records it aborted once
    // it has printed what came.
    if (!transfer_packets(s, x)) x->cut = true;
}

// A print command (7, or 13 with its job information): the ring, the print task, the
// packets.
void print_command(TpSession* s, const TpCommandHeader& h) {
    if (!net_sender_admitted(s->stream.socket)) {
        send_byte(s, TP_REPLY_REFUSED);
        return;
    }
    s->stream.read_timeout = receive_timeout();
    TpRing* ring = tp_ring();
    do {
        if (send_byte(s, TP_REPLY_WAIT) < 0) return;
    } while (!tp_ring_acquire(ring, TP_ACQUIRE_WAIT));
    auto* x = new (std::nothrow) TpContext;
    if (!x) {
        tp_ring_release_all(ring);
        return;
    }
    x->connection_task = task_current_id();
    x->printer = h.printer;
    snprintf(x->host, sizeof x->host, "%s",
             sock_ntop(reinterpret_cast<const sockaddr*>(&s->stream.socket->peer), 0));
    x->print_task =
        task_create(tp_print_task, TP_PRINT_STACK, reinterpret_cast<intptr_t>(x), 0, "Thp-printer");
    if (x->print_task < 0) {
        delete x;
        tp_ring_release_all(ring);
        send_byte(s, TP_REPLY_REFUSED);
        return;
    }
    s->context = x;
    if (wait_for_printer(s, x)) {
        bool go = send_byte(s, TP_REPLY_OK) >= 0;
        if (go && h.command == TP_CMD_PRINT_INFO) go = take_job_info(s, x);
        if (go) tp_transfer(s, x);
    }
    tp_ring_release_all(ring);
}

// 1 when the next header is to be read (after the switch to TLS).
int command(TpSession* s) {
    uint8_t header[TP_HEADER_SIZE];
    stream_head_begin(&s->stream);
    if (!read_exact(&s->stream, header, sizeof header)) return 0;
    stream_head_done(&s->stream);
    TpCommandHeader h = tp_read_command(header);
    switch (h.command) {
    case TP_CMD_PRINTER_LIST:
    case TP_CMD_PRINTER_LIST_WIDE:
        send_printer_list(s, h.command == TP_CMD_PRINTER_LIST_WIDE);
        return 0;
    case TP_CMD_RECEIVER_VALUE:
        send_value(s, TP_RECEIVER_VALUE);
        return 0;
    case TP_CMD_BANDWIDTH:
        send_value(s, g_params.tp_bandwidth ? static_cast<uint32_t>(g_params.tp_bandwidthval) : 0);
        return 0;
    case TP_CMD_TLS:
        // One switch per connection: a second one would start TLS inside TLS.
        if (s->stream.tls) {
            send_byte(s, TP_REPLY_REFUSED);
            return 0;
        }
        if (send_byte(s, TP_REPLY_OK) < 0) return 0;
        return upgrade_ssl23(&s->stream, 0);
    case TP_CMD_PRINT:
    case TP_CMD_PRINT_INFO:
        print_command(s, h);
        return 0;
    default:
        send_byte(s, TP_REPLY_REFUSED);
        return 0;
    }
}

} // namespace

void thinprint_init() {
    stream_service_register({.name = "thinprint",
                             .port = g_params.tp_port,
                             .entry = thinprint_session,
                             .argument = 0,
                             .limit = TP_LIMIT,
                             .stack = TP_STACK,
                             .backlog = TP_BACKLOG});
}

void thinprint_session(intptr_t socket_arg, intptr_t) {
    TpSession s;
    stream_session_start(&s.stream, reinterpret_cast<Socket*>(socket_arg));
    if (send_byte(&s, TP_GREETING) >= 0)
        while (command(&s)) {
        }
    stream_close(&s.stream);
    if (TpContext* x = s.context) {
        int print_task = x->print_task;
        x->connection_task = -1; // the print task finishes the job and frees the context
        task_signal(print_task, EV_PORT_IO);
    }
}
