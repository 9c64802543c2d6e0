// Job intake shared by the print services: the wait for the printer port while the client
// stays, and the body of an HTTP request into its job.
#pragma once
#include <cstdint>

#include "codecs/http_message.h"
#include "io/socket.h"
#include "printing/jobs/jobs.h"

// Longest time between two looks whether a waiting job's client is still there (ticks).
constexpr int32_t CLAIM_PEER_CHECK = 50;
constexpr int32_t CLAIM_RETRY = 10; // the first waiter's sleep between claim attempts (ticks)

enum ClaimResult : int {
    CLAIM_HELD = 0,      // the job holds its printer port
    CLAIM_PEER_GONE = 1, // the client left first: the record was handed back unused
    CLAIM_JOB_ENDED = 2, // the job was canceled while it waited: it has been ended
};

// The client a job waits for its port for: `stays` tells, without waiting, whether it is
// still there.
struct ClaimClient {
    bool (*stays)(void* client) = nullptr;
    void* client = nullptr;
};

// Waits until `job` holds its printer port (job_start with `mode`) while `client` stays. The
// jobs waiting for one port take it in the order they came (see PortWaiter): only the first
// tries, at a port's release or a cancel at once, else every CLAIM_RETRY ticks. Whether the
// client stays is asked after every wait, and at least every CLAIM_PEER_CHECK ticks. A record
// handed back unused gets no history entry and no job event. `after_try` (may be null) runs
// with `data` after every attempt.
ClaimResult job_claim_wait(PrintJob* job, uint32_t mode, const ClaimClient& client,
                           void (*after_try)(PrintJob* job, void* data) = nullptr,
                           void* data = nullptr);
// The same for a client on `peer` that waits for an answer (IPP, LPD): its close means that it
// gave up (see job_peer_stays).
ClaimResult job_claim_wait(PrintJob* job, uint32_t mode, Socket* peer,
                           void (*after_try)(PrintJob* job, void* data) = nullptr,
                           void* data = nullptr);
// Whether the client on `peer` is still there, without waiting: not once it reset the
// connection, nor once it closed it with nothing left to read. With `close_leaves` its close
// alone tells that it left, even with its data still unread: a client that waits for an answer
// closes only when it gives up, while a raw sender closes when its data is all sent.
bool job_peer_stays(Socket* peer, bool close_leaves);

// Moves the body of an HTTP request into the job: a chunked body chunk by chunk, else the
// Content-Length's bytes not yet read; a body of neither kind up to the client's close when
// `to_close`, else nothing. False when the body broke off (the client stalled, left or sent a
// malformed body): the job has then been aborted. A job that ended first (its printer lost,
// a cancel) gives true: the caller reads its state.
bool job_pump_body(HttpMessage& message, PrintJob* job, bool to_close);
