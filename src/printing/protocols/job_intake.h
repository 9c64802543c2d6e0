// Job intake shared by the print services: the wait for the printer port while the client
// stays, and the body of an HTTP request into its job.
#pragma once
#include <cstdint>

#include "codecs/http_message.h"
#include "io/socket.h"
#include "printing/jobs/jobs.h"

constexpr int32_t CLAIM_PEER_CHECK = 100; // peer check while the port is busy (ticks)
constexpr int32_t CLAIM_RETRY = 10;       // sleep between claim attempts (ticks)

enum ClaimResult : int {
    CLAIM_HELD = 0,      // the job holds its printer port
    CLAIM_PEER_GONE = 1, // the client left first: the record was handed back unused
    CLAIM_JOB_ENDED = 2, // the job was canceled while it waited: it has been ended
};

// The client a job waits for its port for: `stays` tells, after each wait between attempts,
// whether it is still there (`woken`: that wait ended early, at a port's release or a cancel).
struct ClaimClient {
    bool (*stays)(void* client, bool woken) = nullptr;
    void* client = nullptr;
};

// Waits until `job` holds its printer port (job_start with `mode`) while `client` stays: a
// port's release or a cancel ends a wait at once, else another attempt follows CLAIM_RETRY
// ticks later. A record handed back unused gets no history entry and no job event.
// `after_try` (may be null) runs with `data` after every attempt.
ClaimResult job_claim_wait(PrintJob* job, uint32_t mode, const ClaimClient& client,
                           void (*after_try)(PrintJob* job, void* data) = nullptr,
                           void* data = nullptr);
// The same for a client on `peer`: after a wait that ran its time, the peer is given up to
// CLAIM_PEER_CHECK ticks to show that it left.
ClaimResult job_claim_wait(PrintJob* job, uint32_t mode, Socket* peer,
                           void (*after_try)(PrintJob* job, void* data) = nullptr,
                           void* data = nullptr);

// Moves the body of an HTTP request into the job: a chunked body chunk by chunk, else the
// Content-Length's bytes not yet read; a body of neither kind up to the client's close when
// `to_close`, else nothing. False when the body broke off (the client stalled, left or sent a
// malformed body): the job has then been aborted. A job that ended first (its printer lost,
// a cancel) gives true: the caller reads its state.
bool job_pump_body(HttpMessage& message, PrintJob* job, bool to_close);
