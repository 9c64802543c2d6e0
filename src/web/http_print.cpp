// HTTP printing: a POST to printer/lp1..lp8 becomes a print job on that logical printer.
#include <sys/socket.h>

#include "io/socket.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/protocols/raw_tcp.h"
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

// The chunks of a chunked body into the job, one by one; false when the body broke off.
bool pump_chunked(HttpConnection& c, PrintJob* job) {
    for (;;) {
        Buffer peek;
        if (!c.peek_body(&peek, 0)) return c.body_ended && c.stream.ended;
        int last = -1;
        job_pump_ring(&c.stream, job, c.chunk_left, &last);
        if (job_finished(job)) return false;
        c.chunk_left = 0;
        if (last == '\r') {
            // The pump took the CR behind the data: take the LF here, so the next chunk
            // starts clean.
            if (stream_get_char(&c.stream) != '\n') return false;
            c.first_chunk = 1;
        } else if (last != -1) {
            return false; // no CR LF behind the chunk data
        }
    }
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

// The sender list admits everybody while none of its entries is in use (the packet filter
// then installs no rule either); otherwise the peer must match an entry.
bool http_sender_admitted(const Socket* socket) {
    if (!socket) return false;
    for (const IpSender& entry : g_params.ip)
        if (entry.sender && entry.sender[0]) return ip_access_allowed(socket) != 0;
    return true;
}

int http_print_page(HttpConnection& c) {
    if (c.method != HTTP_POST) {
        refuse(c, HTTP_S_METHOD_NOT_ALLOWED);
        return 0;
    }
    if (!http_sender_admitted(c.stream.socket)) {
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
    // One try: a client that finds the printer busy hears so at once and may come back.
    if (!job_start(job, OPEN_BIDIRECTIONAL)) {
        job_release(job);
        job_to_history(job);
        refuse(c, HTTP_S_SERVICE_UNAVAILABLE);
        return 0;
    }
    answer(c, HTTP_S_OK);
    bool chunked = c.transfer_coding == HTTP_T_CHUNKED;
    if (chunked) {
        pump_chunked(c, job);
    } else if (c.content_length >= 0) {
        int last = -1;
        job_pump_ring(&c.stream, job, c.content_length, &last);
    } else {
        // No length given: the data ends when the client closes. The pump reads the socket
        // straight into its blocks, so what came in with the headers goes first.
        if (c.stream.chunk.length > 0)
            job_pump_ring(&c.stream, job, c.stream.chunk.length, nullptr);
        job_pump(&c.stream, job);
    }
    job_end(job);
    return 0;
}
