// Task "lpd": one line printer daemon session per connection, its commands, control files
// and data files.
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include "params/params.h"
#include "printing/lp/lp.h"
#include "printing/protocols/job_intake.h"
#include "printing/protocols/lpd.h"
#include "printing/protocols/raw_tcp.h"

namespace {

constexpr int CMD_PRINT_WAITING = 1;
constexpr int CMD_RECEIVE_JOB = 2;
constexpr int CMD_QUEUE_SHORT = 3;
constexpr int CMD_QUEUE_LONG = 4;
constexpr int CMD_REMOVE_JOBS = 5;
constexpr int SUB_ABORT = 1;
constexpr int SUB_CONTROL_FILE = 2;
constexpr int SUB_DATA_FILE = 3;
constexpr int CONTROL_YIELD_STEP = 4096; // control-file bytes between slice checks

int32_t receive_timeout() {
    return static_cast<int32_t>(g_params.job_rcvtmout) * TICKS_PER_SECOND;
}

Socket* session_socket(LpdSession* s) {
    return s->stream.socket;
}

const char* peer_text(LpdSession* s) {
    Socket* sock = session_socket(s);
    if (!sock) return "";
    return sock_ntop(reinterpret_cast<const sockaddr*>(&sock->peer), 0);
}

uint16_t peer_port(const Socket* sock) {
    if (sock->peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&sock->peer)->sin_port);
    if (sock->peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&sock->peer)->sin6_port);
    return 0;
}

void lpd_ack(LpdSession* s, uint8_t byte) {
    stream_write(&s->stream, &byte, 1);
}

// The rest of the command line up to its LF, cut to capacity - 1 bytes (the rest skipped);
// false when the input ended first.
bool read_command_line(LpdSession* s, char* line, size_t capacity, size_t* length) {
    size_t n = 0;
    for (;;) {
        int c = stream_get_char(&s->stream);
        if (c < 0) break;
        if (c == '\n') {
            line[n] = '\0';
            *length = n;
            return true;
        }
        if (n + 1 < capacity) line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
    *length = n;
    return false;
}

// Reads the command line and splits its words; a line cut by the end of input still counts.
// What follows the line (a file, the next command) keeps the Stream's own time-out.
void read_words(LpdSession* s, LpdWords* words) {
    char line[LPD_COMMAND_LINE_MAX];
    size_t length = 0;
    read_command_line(s, line, sizeof line, &length);
    stream_head_done(&s->stream);
    lpd_split_words(line, length, words);
}

void copy_name(char* to, const char* from) {
    snprintf(to, LPD_NAME_SIZE, "%s", from);
}

// The pumps leave their own wake-up events and time-out on the Stream: commands read without.
void restore_command_reading(LpdSession* s) {
    s->stream.event_mask = 0;
    s->stream.events = 0;
    s->stream.read_timeout = receive_timeout();
}

// A fresh record for the session's printer; false (255 sent) when there is none.
bool take_job(LpdSession* s) {
    PrintJob* job = job_init(job_alloc(), s->printer);
    job->protocol = JOB_PROTO_LPR;
    if (job_is_dummy(job)) {
        job_release(job);
        s->job = nullptr;
        s->printer = -1;
        lpd_ack(s, LPD_REFUSE);
        return false;
    }
    job_set_host(job, peer_text(s));
    s->job = job;
    return true;
}

// Hands back a record that never printed: no history entry, no job event.
void hand_back_unused(LpdSession* s) {
    PrintJob* job = s->job;
    s->job = nullptr;
    if (!job) return;
    job_release(job);
    job_to_history(job);
}

// Waits until the job holds its port; false when the peer left first (the record was handed
// back unused) or the job was canceled meanwhile (it was ended).
bool claim_port(LpdSession* s) {
    ClaimResult r = job_claim(s->job, ENTRANCE_LPD, 0, claim_client_answered(session_socket(s)));
    if (r == CLAIM_PEER_GONE) s->job = nullptr;
    return r == CLAIM_HELD;
}

void write_banner(LpdSession* s) {
    const LpParams& lp = g_params.lp[s->printer];
    if (!lp.banner) return;
    Buffer banner;
    if (!lpd_banner_page(&banner, lp.mode, s->data_file, s->count, nullptr, nullptr)) return;
    job_write(s->job, &banner);
}

int receive_job(LpdSession* s) {
    s->printer = -1;
    LpdWords words;
    read_words(s, &words);
    copy_name(s->queue, words.first);
    int printer = words.count > 0 ? port_index_by_name(words.first) : -1;
    if (printer < 0) {
        lpd_ack(s, LPD_REFUSE);
        return 1;
    }
    s->printer = printer;
    if (!take_job(s)) return 1;
    s->state = LPD_RCV_PRJOB;
    lpd_ack(s, LPD_ACK);
    return 1;
}

void lpd_queue_state(LpdSession* s) {
    char text[STREAM_FORMAT_SIZE];
    int n = lpd_queue_state_text(text, sizeof text, s->queue, s->printer);
    if (n > 0) stream_write(&s->stream, text, static_cast<size_t>(n));
}

int queue_state(LpdSession* s) {
    s->printer = -1;
    LpdWords words;
    read_words(s, &words);
    if (words.count > 0) {
        copy_name(s->queue, words.first);
        s->printer = port_index_by_name(words.first);
        lpd_queue_state(s);
    } else {
        lpd_ack(s, LPD_REFUSE);
    }
    s->printer = -1;
    return 0;
}

int remove_jobs(LpdSession* s) {
    LpdWords words;
    read_words(s, &words);
    // Acknowledged, but nothing is removed: jobs here print as they arrive.
    lpd_ack(s, words.count < 2 ? LPD_REFUSE : LPD_ACK);
    return 1;
}

int connected_command(LpdSession* s, int command) {
    switch (command) {
    case CMD_RECEIVE_JOB:
        return receive_job(s);
    case CMD_QUEUE_SHORT:
    case CMD_QUEUE_LONG:
        return queue_state(s);
    case CMD_REMOVE_JOBS:
        return remove_jobs(s);
    case CMD_PRINT_WAITING:
    default:
        return 0;
    }
}

int abort_job(LpdSession* s) {
    LpdWords words;
    read_words(s, &words);
    PrintJob* job = s->job;
    if (s->printer >= 0 && job && job->claimed) {
        // Only a claim that this task holds is released.
        PortClaim* claim = port_claim(g_params.lp[s->printer].prt_port);
        if (claim && claim->owner == task_current_id()) {
            port_close(s->printer, 0);
            job->claimed = false;
        }
    }
    lpd_ack(s, LPD_ACK);
    return 1;
}

// Reads and drops `left` bytes of the input; false when the client stalled or left first.
bool skip_data(Stream* st, int64_t left) {
    while (left > 0) {
        Buffer chunk;
        if (!stream_peek(st, &chunk, 0)) return false;
        int64_t n = chunk.length < left ? chunk.length : left;
        stream_skip(st, static_cast<size_t>(n));
        left -= n;
    }
    return true;
}

// Reads "count name" of a file sub-command; false (255 sent) when a word is missing.
bool file_header(LpdSession* s, char* name) {
    LpdWords words;
    read_words(s, &words);
    if (words.count < 2) {
        lpd_ack(s, LPD_REFUSE);
        return false;
    }
    copy_name(name, words.second);
    s->count = lpd_parse_count(words.first);
    return true;
}

int job_command(LpdSession* s, int command) {
    switch (command) {
    case SUB_ABORT:
        return abort_job(s);
    case SUB_CONTROL_FILE:
        if (!file_header(s, s->control_file)) return 0;
        return lpd_control_file(s);
    case SUB_DATA_FILE:
        if (!file_header(s, s->data_file)) return 0;
        return lpd_data_file(s);
    default:
        return 0;
    }
}

} // namespace

void lpd_session_init(LpdSession* s) {
    s->state = LPD_CONNECTED;
    s->printer = -1;
    s->queue[0] = s->control_file[0] = s->data_file[0] = '\0';
    s->count = 0;
    s->job = nullptr;
}

void lpd_session_end(LpdSession* s) {
    if (s->job) {
        if (s->state == LPD_RCV_DATAFILE && s->printer >= 0)
            job_end(s->job); // prints what was received
        else if (s->job->state == JOB_IDLE)
            hand_back_unused(s); // a receive-job without a data file: idle and reusable
    }
    s->job = nullptr;
    s->printer = -1;
    s->state = LPD_CLOSED;
    stream_close(&s->stream);
}

int lpd_command(LpdSession* s) {
    if (s->state == LPD_CONNECTED) return connected_command(s, s->last_byte);
    if (s->state == LPD_RCV_PRJOB) return job_command(s, s->last_byte);
    return 0;
}

int lpd_control_file(LpdSession* s) {
    lpd_ack(s, LPD_ACK);
    LpdControlLine line;
    // The announced count is not needed: the file ends at its 0 byte.
    for (int n = 1;; ++n) {
        int c = stream_get_char(&s->stream);
        if (c <= 0) break;
        if (lpd_control_feed(&line, static_cast<uint8_t>(c)) && s->job)
            lpd_control_apply(&line, s->job);
        if (n % CONTROL_YIELD_STEP == 0 && task_slice_over()) task_yield();
    }
    lpd_ack(s, LPD_ACK);
    return 1;
}

int lpd_data_file(LpdSession* s) {
    // Each data file is its own job: after a finished one (completed, canceled or aborted)
    // a fresh record is taken, never the finished one reused.
    if (!s->job || job_finished(s->job)) {
        if (!take_job(s)) return 0;
    }
    if (!s->job->name[0]) job_set_name(s->job, s->data_file);
    if (!claim_port(s)) return 0;
    lpd_ack(s, LPD_ACK);
    s->state = LPD_RCV_DATAFILE;
    write_banner(s);
    if (s->count == 0) {
        // Printed until the client closes; the session end then ends the job.
        job_pump(&s->stream, s->job);
        restore_command_reading(s);
        // Ended by a stall or an error, not by the client's close: not printed whole.
        if (!job_pump_whole(&s->stream)) job_abort(s->job);
        return 1;
    }
    int last = -1;
    int64_t taken = job_pump_ring(&s->stream, s->job, s->count > 0 ? s->count : -1, &last);
    restore_command_reading(s);
    // A job that ended while its data still came (its printer lost, a cancel): the rest of
    // the file is read and dropped, so that the client hears the refusal below.
    if (s->count > 0 && taken < s->count && job_finished(s->job) &&
        skip_data(&s->stream, s->count - taken))
        taken = s->count;
    // Fewer bytes than announced (the client stalled or left): the job did not print whole.
    if (s->count > 0 && taken < s->count) job_abort(s->job);
    if (last < 0) last = stream_get_char(&s->stream);
    s->last_byte = last;
    // Not ended by its 0 byte (longer than announced, or cut short): the session ends and
    // its end prints what the count covered.
    if (last != 0) return 0;
    // Answered once the file was received, before the printer has taken it: a job that
    // failed by then (its printer already lost, a cancel) is refused, never acknowledged.
    s->state = LPD_RCV_PRJOB;
    job_check_port(s->job);
    bool received = !job_finished(s->job);
    lpd_ack(s, received ? LPD_ACK : LPD_REFUSE);
    job_end(s->job);
    return received ? 1 : 0;
}

void lpd_session(LpdSession* s) {
    s->stream.read_timeout = receive_timeout();
    for (;;) {
        // A command line, its byte included, arrives whole within the head limit.
        stream_head_begin(&s->stream);
        int c = stream_get_char(&s->stream);
        if (c < 0) return;
        s->last_byte = c;
        if (!lpd_command(s)) return;
    }
}

void lpd_task(intptr_t socket_arg, intptr_t) {
    auto* sock = reinterpret_cast<Socket*>(socket_arg);
    LpdSession session;
    lpd_session_init(&session);
    session.peer_port = peer_port(sock);
    stream_session_start(&session.stream, sock);
    int slot = lpd_slot_take(&session);
    lpd_session(&session);
    lpd_session_end(&session);
    lpd_slot_free(slot);
}

void lpd_init() {
    stream_service_register({.name = "lpd",
                             .port = LPD_PORT,
                             .entry = lpd_task,
                             .argument = 0,
                             .limit = LPD_SLOTS,
                             .stack = LPD_STACK,
                             .backlog = LPD_SLOTS});
}
