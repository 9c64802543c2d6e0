// Print-Job: the job waits for its printer port, the document behind the attributes goes
// into it, and the client hears the answer once the whole document was taken.
#include <cerrno>
#include <cstdio>
#include <sys/socket.h>

#include "printing/ipp/ipp.h"
#include "printing/protocols/raw_tcp.h"

namespace {

// Waits for the printer port; false when the client left first.
bool claim_port(IppConnection& c, PrintJob* job) {
    for (;;) {
        int started = job_start(job, 0);
        // The job has its id from the first try on; its subscriptions follow it from then.
        ipp_subscriptions_set_job(c, job->id);
        if (started) break;
        if (!sock_peer_present(c.msg->stream.socket, 0, CLAIM_PEER_CHECK)) return false;
        task_wait(0, CLAIM_RETRY);
    }
    return true;
}

// The chunks of a chunked body into the job; false when the body broke off.
bool pump_chunked(HttpMessage& m, PrintJob* job) {
    for (;;) {
        Buffer peek;
        if (!m.peek_body(&peek, 0)) return m.body_ended && m.stream.ended;
        int last = -1;
        job_pump_ring(&m.stream, job, m.chunk_left, &last);
        if (job_finished(job)) return false;
        m.chunk_left = 0;
        if (last == '\r') {
            if (stream_get_char(&m.stream) != '\n') return false;
            m.first_chunk = 1;
        } else if (last != -1) {
            return false;
        }
    }
}

void pump_document(HttpMessage& m, PrintJob* job) {
    if (m.transfer_coding == HTTP_T_CHUNKED) {
        pump_chunked(m, job);
        return;
    }
    int64_t left = static_cast<int64_t>(m.content_length) - m.body_read;
    if (left <= 0) return;
    job_pump_ring(&m.stream, job, left, nullptr);
    m.body_read = m.content_length;
}

} // namespace

int ipp_print_job(IppConnection& c) {
    PrintJob* job = c.new_job;
    snprintf(job->printer_uri, sizeof job->printer_uri, "%s",
             ipp_printer_uri(c.printer, c.version, 0));
    job->protocol = JOB_PROTO_IPP;
    job_set_user(job, c.user);
    if (!claim_port(c, job)) {
        // The client left while the port was busy: the record goes back unused.
        job_release(job);
        job_to_history(job);
        ipp_subscriptions_drop(c);
        c.new_job = nullptr;
        c.job = nullptr;
        c.status = IPP_BUSY;
        return 0;
    }
    pump_document(*c.msg, job);
    ipp_send_response(c);
    job_end(job);
    c.new_job = nullptr;
    return 1;
}
