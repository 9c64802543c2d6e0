// Job intake shared by the print services: the one entrance to the printer port (a wait in
// turn or one try), and the body of an HTTP request into its job.
#pragma once
#include <cstdint>

#include "codecs/http_message.h"
#include "io/socket.h"
#include "printing/jobs/jobs.h"

// Time between two looks of a waiting job (ticks): whether its client is still there, and for
// the first waiter another try of a port that did not come free by its release (a printer
// error cleared). The looks of every waiter fall on the same ticks of the clock, so that any
// number of waiting jobs wakes the daemon twice a second.
constexpr int32_t CLAIM_LOOK = 50;

// Which protocol's job claims its printer port: the key of the entrance table.
enum ClaimEntrance : int {
    ENTRANCE_RAW_TCP = 0,
    ENTRANCE_LPD,
    ENTRANCE_IPP,
    ENTRANCE_THINPRINT,
    ENTRANCE_FTP,
    ENTRANCE_UPLOAD,    // the upload form of the web pages
    ENTRANCE_WEB_PRINT, // a job posted to a printer's page (cgibin print)
    ENTRANCE_MAIL,
    ENTRANCE_COUNT,
};

// How an entrance's job gets its port.
enum ClaimPolicy : int {
    CLAIM_WAIT_TURN = 0, // waits with the other waiters of its port, in the order they came
    CLAIM_TRY_ONCE = 1,  // one try: a port not free for it is answered at once
};

// The policy of an entrance (from the one table of entrances in job_intake.cpp).
ClaimPolicy claim_policy(ClaimEntrance entrance);

enum ClaimResult : int {
    CLAIM_HELD = 0,      // the job holds its printer port
    CLAIM_PEER_GONE = 1, // the client left first: the record was handed back unused
    CLAIM_JOB_ENDED = 2, // the job was canceled while it waited: it has been ended
    CLAIM_BUSY = 3,      // a try-once job found its port not free: the record was handed back
    CLAIM_GAVE_UP = 4,   // the client's own rule ended the wait: the record was handed back
};

// The client a job waits for its port for. `stays` tells, without waiting, whether it is
// still there (null: it is); `after_try` (may be null) runs after every try; `may_wait` (may
// be null) is asked at every look and ends the wait when it says no. The last two get `data`.
struct ClaimClient {
    bool (*stays)(void* client) = nullptr;
    void* client = nullptr;
    void (*after_try)(PrintJob* job, void* data) = nullptr;
    bool (*may_wait)(PrintJob* job, void* data) = nullptr;
    void* data = nullptr;
};

// The one entrance to the printer port: `job` claims it (job_start with `mode`) as its
// entrance's policy says. Waiting in turn, the jobs waiting for one port take it in the order
// they came (see PortWaiter): only the first tries, at once when the port is released or the
// waiter before leaves, else at every look (CLAIM_LOOK), where every waiter also asks whether
// its client stays and may go on waiting. A record handed back unused gets no history entry
// and no job event.
ClaimResult job_claim(PrintJob* job, ClaimEntrance entrance, uint32_t mode,
                      const ClaimClient& client = {});
// The client on `peer` of a job whose client waits for an answer (IPP, LPD): its close means
// that it gave up (see job_peer_stays).
ClaimClient claim_client_answered(Socket* peer);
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
