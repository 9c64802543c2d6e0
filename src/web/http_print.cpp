// HTTP printing: a POST to printer/lp1..lp8 becomes a print job on that logical printer.
#include <sys/socket.h>

#include "io/net.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/protocols/job_intake.h"
#include "web/http_connection.h"
#include "web/http_server.h"
#include "web/page_table.h"

namespace {

// Writes a status line and the end of the headers and sends them at once.
void answer(HttpConnection& c, int status) {
    c.write_status_line(status);
    c.end_headers();
    stream_send_tmpfile(&c.stream, 0);
}

// Drops the rest of a refused request's body before the answer, so that the close that
// follows does not reset the connection under the client.
void drop_body(HttpConnection& c) {
    c.stream.read_timeout = HTTP_DRAIN_TIMEOUT;
    char piece[1024];
    while (!c.stream.ended && c.read_body(piece, sizeof piece) > 0) {
    }
}

void refuse(HttpConnection& c, int status) {
    drop_body(c);
    answer(c, status);
}

void fill_job(HttpConnection& c, PrintJob* job) {
    job->protocol = JOB_PROTO_TCP;
    job_set_host(job, sock_ntop(reinterpret_cast<const sockaddr*>(&c.stream.socket->peer), 0));
    if (c.job_name[0]) job_set_name(job, c.job_name);
    if (c.job_user[0]) job_set_user(job, c.job_user);
    if (c.job_machine[0]) job_set_host(job, c.job_machine);
    if (c.job_pages != 0) job->pages = c.job_pages;
}

} // namespace

int http_print_page(HttpConnection& c) {
    if (c.method != HTTP_POST) {
        refuse(c, HTTP_S_METHOD_NOT_ALLOWED);
        return 0;
    }
    if (!net_sender_admitted(c.stream.socket)) {
        refuse(c, HTTP_S_FORBIDDEN);
        return 0;
    }
    int printer = c.page_id - PAGE_PRINTER_FIRST;
    PrintJob* job = job_init(job_alloc(), printer);
    if (job_is_dummy(job)) {
        job_release(job);
        refuse(c, HTTP_S_SERVICE_UNAVAILABLE);
        return 0;
    }
    fill_job(c, job);
    if (job_claim(job, ENTRANCE_WEB_PRINT, OPEN_BIDIRECTIONAL) != CLAIM_HELD) {
        refuse(c, HTTP_S_SERVICE_UNAVAILABLE);
        return 0;
    }
    answer(c, HTTP_S_OK);
    job_pump_body(c, job, true);
    job_end(job);
    return 0;
}
