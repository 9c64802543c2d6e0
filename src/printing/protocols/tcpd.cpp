// Task "tcpd": one raw print job per connection on a logical printer's raw TCP port.
#include <cerrno>
#include <sys/socket.h>

#include "params/params.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "printing/protocols/job_intake.h"
#include "printing/protocols/raw_tcp.h"

namespace {

void close_connection(Socket* s) {
    sock_shutdown_both(s, 1);
    sock_delete(s);
}

bool copies_descriptor(int printer, int port) {
    PeripheralIO* p = port_active(port);
    if (!p->ops->offers_descriptor(p)) return false;
    PortClaim* claim = port_claim(port);
    return claim && !claim->wrapping && port_descriptor(port) != 0;
}

// A raw sender closes its side once its data is all sent: only a reset, or a close before any
// data, tells that it left.
bool sender_stays(void* socket) {
    return job_peer_stays(static_cast<Socket*>(socket), false);
}

} // namespace

int raw_tcp_init() {
    int registered = 0;
    for (int k = 0; k < 8; ++k) {
        StreamService tcpd{.name = "tcpd",
                           .port = g_params.lp[k].tcp_port,
                           .entry = tcpd_task,
                           .argument = k,
                           .limit = 1,
                           .stack = TCPD_STACK,
                           .backlog = TCPD_BACKLOG};
        if (stream_service_register(tcpd)) ++registered;
    }
    return registered;
}

void tcpd_task(intptr_t socket_arg, intptr_t printer_arg) {
    auto* s = reinterpret_cast<Socket*>(socket_arg);
    int printer = static_cast<int>(printer_arg);
    PrintJob* job = job_init(job_alloc(), printer);
    job->protocol = JOB_PROTO_TCP;
    job_set_host(job, sock_ntop(reinterpret_cast<const sockaddr*>(&s->peer), 0));
    if (job_is_dummy(job)) {
        // No job record to take the data: reset the connection unread, so that the client
        // learns the job was not taken rather than seeing a normal end.
        job_release(job);
        sock_close(s, 1, 0);
        sock_delete(s);
        return;
    }
    if (job_claim(job, ENTRANCE_RAW_TCP, OPEN_BIDIRECTIONAL,
                  ClaimClient{.stays = sender_stays, .client = s}) != CLAIM_HELD) {
        close_connection(s);
        return;
    }
    int port = g_params.lp[printer].prt_port;
    if (copies_descriptor(printer, port)) {
        auto* device = reinterpret_cast<Socket*>(port_descriptor(port));
        tcp_port_copy(s, device, job, g_params.pp[port].port_mode == 0);
        job_end(job);
        close_connection(s);
        return;
    }
    Stream st;
    stream_attach(&st, s, nullptr);
    job_pump(&st, job);
    job_end(job);
    // A job that did not print whole ends its connection with a reset: the client learns of it.
    if (job->state == JOB_ABORTED && st.socket) sock_close(st.socket, 1, 0);
    stream_close(&st);
}
