// The wait for the printer port and the HTTP body pump of the print services.
#include "printing/protocols/job_intake.h"

#include <algorithm>
#include <poll.h>

#include "printing/lp/lp.h"
#include "printing/protocols/raw_tcp.h"

namespace {

constexpr uint32_t CLAIM_WAKE = EV_JOB_CANCEL | EV_PORT_FREED;

// The chunks of a chunked body into the job, one by one; false when the body broke off.
bool pump_chunked(HttpMessage& m, PrintJob* job) {
    for (;;) {
        Buffer peek;
        if (!m.peek_body(&peek, 0)) return m.body_whole;
        int last = -1;
        job_pump_ring(&m.stream, job, m.chunk_left, &last);
        if (job_finished(job)) return false;
        m.chunk_left = 0;
        if (last == '\r') {
            // The pump took the CR behind the data: take the LF here, so the next chunk
            // starts clean.
            if (stream_get_char(&m.stream) != '\n') return false;
            m.first_chunk = 1;
        } else if (last != -1) {
            return false; // no CR LF behind the chunk data
        }
    }
}

// For a body that did not reach the job whole: true when the job had ended first (its printer
// lost, a cancel; the body is not to blame). Otherwise the body broke off (its client stalled,
// left or sent a malformed body): the job did not print whole, is recorded as aborted, and
// the result is false.
bool ended_first_or_abort(PrintJob* job) {
    if (job_finished(job)) return true;
    job_abort(job);
    return false;
}

// The entrances and their policies: the one place that says which protocol waits in turn.
struct EntranceRow {
    ClaimEntrance entrance;
    ClaimPolicy policy;
};
constexpr EntranceRow ENTRANCES[] = {
    {ENTRANCE_RAW_TCP, CLAIM_WAIT_TURN},  {ENTRANCE_LPD, CLAIM_WAIT_TURN},
    {ENTRANCE_IPP, CLAIM_WAIT_TURN},      {ENTRANCE_THINPRINT, CLAIM_WAIT_TURN},
    {ENTRANCE_FTP, CLAIM_TRY_ONCE},       {ENTRANCE_UPLOAD, CLAIM_TRY_ONCE},
    {ENTRANCE_WEB_PRINT, CLAIM_TRY_ONCE}, {ENTRANCE_MAIL, CLAIM_TRY_ONCE},
};
static_assert(sizeof ENTRANCES / sizeof ENTRANCES[0] == ENTRANCE_COUNT, "a row per entrance");

ClaimResult end_canceled(PrintJob* job) {
    job_end(job);
    return CLAIM_JOB_ENDED;
}

bool answer_waiter_stays(void* peer) {
    return job_peer_stays(static_cast<Socket*>(peer), true);
}

ClaimResult hand_back_unused(PrintJob* job, ClaimResult result) {
    job_release(job);
    job_to_history(job);
    return result;
}

// The tick of the next look: looks fall on the multiples of CLAIM_LOOK of the clock, so that
// the waiters of every port wake in the same pass.
Ticks next_look() {
    Ticks now = clock_ticks();
    return now - now % CLAIM_LOOK + CLAIM_LOOK;
}

// The wait of a queued waiter: the first tries to claim at each wake-up; everyone looks when
// its look is due (not at every release of the port) whether its client is still there and
// may go on waiting.
ClaimResult wait_turn(PrintJob* job, uint32_t mode, const ClaimClient& client,
                      const PortWaiter* waiter) {
    Ticks look = next_look();
    for (;;) {
        if (port_wait_first(waiter)) {
            int started = job_start(job, mode);
            if (client.after_try) client.after_try(job, client.data);
            if (started) return CLAIM_HELD;
        }
        if (job_finished(job)) return end_canceled(job);
        uint32_t woke =
            task_wait(CLAIM_WAKE, static_cast<int32_t>(std::max<Ticks>(look - clock_ticks(), 1)));
        if (job_finished(job)) return end_canceled(job);
        // A release or cancel before the look's tick goes back to waiting; a wait that ran out
        // (its time-out was that tick) looks now, whatever the clock says.
        if ((woke & CLAIM_WAKE) && clock_ticks() < look) continue;
        look = next_look();
        if (client.stays && !client.stays(client.client))
            return hand_back_unused(job, CLAIM_PEER_GONE);
        if (client.may_wait && !client.may_wait(job, client.data))
            return hand_back_unused(job, CLAIM_GAVE_UP);
    }
}

ClaimResult wait_in_turn(PrintJob* job, uint32_t mode, const ClaimClient& client) {
    task_take_events(EV_JOB_CANCEL); // a wake-up left over from an earlier job of the task
    PortWaiter waiter;
    port_wait_join(&waiter, job->printer, mode);
    ClaimResult result = wait_turn(job, mode, client, &waiter);
    port_wait_leave(&waiter);
    return result;
}

} // namespace

bool job_peer_stays(Socket* peer, bool close_leaves) {
    if (!peer || peer->fd < 0) return false;
    pollfd p{peer->fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) < 0) return true;                          // cannot tell: taken as there
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return false; // reset or gone
    if (!(p.revents & POLLRDHUP)) return true;
    if (close_leaves) return false;
    uint8_t byte = 0;
    return sock_peek(peer, &byte, 1) > 0; // a sender's data ahead of its close
}

ClaimPolicy claim_policy(ClaimEntrance entrance) {
    for (const EntranceRow& row : ENTRANCES)
        if (row.entrance == entrance) return row.policy;
    return CLAIM_TRY_ONCE;
}

ClaimResult job_claim(PrintJob* job, ClaimEntrance entrance, uint32_t mode,
                      const ClaimClient& client) {
    if (claim_policy(entrance) == CLAIM_WAIT_TURN) return wait_in_turn(job, mode, client);
    // One try: a client that finds the printer busy hears so at once and may come back.
    if (job_start(job, mode)) return CLAIM_HELD;
    return hand_back_unused(job, CLAIM_BUSY);
}

ClaimClient claim_client_answered(Socket* peer) {
    return ClaimClient{.stays = answer_waiter_stays, .client = peer};
}

bool job_pump_body(HttpMessage& m, PrintJob* job, bool to_close) {
    if (m.transfer_coding == HTTP_T_CHUNKED)
        return pump_chunked(m, job) || ended_first_or_abort(job);
    if (m.content_length >= 0) {
        int64_t left = static_cast<int64_t>(m.content_length) - m.body_read;
        bool whole = left <= 0 || job_pump_ring(&m.stream, job, left, nullptr) == left;
        m.body_read = m.content_length;
        return whole || ended_first_or_abort(job);
    }
    if (!to_close) return true;
    // No length given: the data ends when the client closes. The pump reads the socket
    // straight into its blocks, so what came in with the headers goes first.
    if (m.stream.chunk.length > 0) job_pump_ring(&m.stream, job, m.stream.chunk.length, nullptr);
    job_pump(&m.stream, job);
    return job_pump_whole(&m.stream) || ended_first_or_abort(job);
}
