// Services "ftpd" and "ftpsd" and the task of one control connection.
#include <cstdio>
#include <new>
#include <sys/socket.h>

#include "ftp/ftp.h"
#include "ftp/ftp_replies.h"
#include "ftp/ftp_session.h"
#include "io/net.h"
#include "io/tls_session.h"

namespace {

constexpr const char* BUSY_REPLY = "421 Too many connections; try later.\r\n";
constexpr const char* BUSY_ADDRESS_REPLY =
    "421 Too many connections from your address; try later.\r\n";

int reply(const char* text, char* out, size_t room) {
    int n = snprintf(out, room, "%s", text);
    return n > 0 && static_cast<size_t>(n) < room ? n : 0;
}

// The reply of a client refused for now, instead of the greeting; it names the client's address
// only when that address holds its share of the connections.
int busy_reply(const uint8_t*, size_t, bool, char* out, size_t room) {
    return reply(BUSY_REPLY, out, room);
}

int busy_address_reply(const uint8_t*, size_t, bool, char* out, size_t room) {
    return reply(BUSY_ADDRESS_REPLY, out, room);
}

// On the implicit TLS port a reply needs the handshake, which needs a task: a client refused
// for now is closed in order.
void register_service(uint16_t port, intptr_t argument, const char* name) {
    bool implicit_tls = argument >= 1;
    stream_service_register({.name = name,
                             .port = port,
                             .entry = ftpd_task,
                             .argument = argument,
                             .limit = FTP_TASK_LIMIT,
                             .stack = FTP_TASK_STACK,
                             .backlog = 0,
                             .busy = implicit_tls ? nullptr : busy_reply,
                             .busy_own_share = implicit_tls ? nullptr : busy_address_reply});
}

} // namespace

void ftp_init_replies() {
    ftp_replies_init();
}

void ftp_services_register() {
    register_service(FTP_CONTROL_PORT, -1, "ftpd");
    // Implicit TLS needs the TLS layer; without it the port stays closed.
    if (tls_provider_installed()) register_service(FTPS_CONTROL_PORT, 1, "ftpsd");
}

void ftpd_task(intptr_t socket, intptr_t argument) {
    auto* sock = reinterpret_cast<Socket*>(socket);
    // The session is large (three words of 256 bytes): on the heap, not the task stack.
    auto* s = new (std::nothrow) FtpSession;
    if (!stream_session_start(s, sock)) return;
    ftp_process(s, argument >= 1);
    ftp_session_end(s, true);
    delete s;
}
