// Print-Job: the job waits for its printer port, the document behind the attributes goes
// into it, and the client hears the answer once the whole document was received, never
// waiting for the printer to take it.
#include <cerrno>
#include <cstdio>
#include <sys/socket.h>

#include "printing/ipp/ipp.h"
#include "printing/protocols/job_intake.h"

namespace {

// The job has its id from the first try on; its subscriptions follow it from then.
void follow_job(PrintJob* job, void* connection) {
    ipp_subscriptions_set_job(*static_cast<IppConnection*>(connection), job->id);
}

bool may_wait(PrintJob*, void* connection) {
    return ipp_print_job_may_wait(*static_cast<const IppConnection*>(connection));
}

// The status of a Print-Job whose document went to the job: never success for a job that did
// not print whole, since a client that reads only the status would take it for printed.
int print_status(const IppConnection& c, const PrintJob* job, bool whole) {
    if (!whole)
        return c.msg->stream.end_reason == IO_TIMEOUT ? IPP_CLIENT_TIMEOUT : IPP_BAD_REQUEST;
    return job->state == JOB_ABORTED ? IPP_DEVICE_ERROR : c.status;
}

} // namespace

int ipp_print_job(IppConnection& c) {
    PrintJob* job = c.new_job;
    snprintf(job->printer_uri, sizeof job->printer_uri, "%s",
             ipp_printer_uri(c.printer, c.version, 0));
    job->protocol = JOB_PROTO_IPP;
    job_set_user(job, c.user);
    ClaimClient client = claim_client_answered(c.msg->stream.socket);
    client.after_try = follow_job;
    client.may_wait = may_wait;
    client.data = &c;
    ClaimResult claim = job_claim(job, ENTRANCE_IPP, 0, client);
    if (claim == CLAIM_JOB_ENDED) {
        // Canceled while it waited: answered as it stands, its document left unread.
        ipp_send_response(c);
        c.new_job = nullptr;
        return 1;
    }
    if (claim != CLAIM_HELD) {
        // The client left while the port was busy, or its wait became long: the record went
        // back unused, and a client still there is answered busy once its request is read.
        ipp_subscriptions_drop(c);
        c.new_job = nullptr;
        c.job = nullptr;
        c.status = IPP_BUSY;
        return 0;
    }
    bool whole = job_pump_body(*c.msg, job, false);
    // A printer already lost with data it had taken fails the job now; one lost later, while
    // the job's end waits for the printer, leaves it aborted, as its job state then tells.
    job_check_port(job);
    c.status = print_status(c, job, whole);
    ipp_send_response(c);
    job_end(job);
    c.new_job = nullptr;
    return 1;
}
