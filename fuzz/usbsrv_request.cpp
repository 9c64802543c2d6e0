// Fuzzes the USB device server's request reader and command handlers: the input is the byte
// stream of one client connection (no USB devices present), served request by request until
// the server ends the connection.
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

#include "usbsrv/usbsrv.h"
#include "usbsrv/usbsrv_internal.h"

namespace {

constexpr size_t MAX_INPUT = 16384;
constexpr int MAX_REQUESTS = 2000;

void drain(int fd) {
    char scrap[4096];
    while (recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_INPUT) return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) return 0;
    if (size && write(sv[0], data, size) != ssize_t(size)) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    shutdown(sv[0], SHUT_WR); // every payload read ends at the input's end
    HostConn* conn = host_conn_open(sv[1]);
    SrvSession session{};
    srv_session_init(&session, conn);
    host_set_session(conn, &session);
    for (int i = 0; i < MAX_REQUESTS; ++i) {
        int r = srvDispatch(conn);
        drain(sv[0]);
        if (r < 0) break;
    }
    sessionClose(&session);
    host_conn_free(conn);
    close(sv[0]);
    return 0;
}
