// Services "ftpd" and "ftpsd" and the task of one control connection.
#include <new>
#include <sys/socket.h>

#include "ftp/ftp.h"
#include "ftp/ftp_replies.h"
#include "ftp/ftp_session.h"
#include "io/net.h"
#include "io/tls_session.h"

namespace {

void register_service(uint16_t port, intptr_t argument, const char* name) {
    stream_service_register({name, port, ftpd_task, argument, FTP_TASK_LIMIT, FTP_TASK_STACK});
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
