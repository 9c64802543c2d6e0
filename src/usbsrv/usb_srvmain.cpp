// Sessions of the USB device server: the connection loop, the request header reader and the
// dispatcher, the server clock, start and stop.
#include "usbsrv/usbsrv.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "kernel/kernel.h"
#include "net/ipconfig/ipconfig.h"
#include "printing/ports/usb/usb_port.h"
#include "runtime/daemon_events.h"
#include "usbsrv/usbsrv_internal.h"

namespace {

constexpr int SERVE_MS = 5000;
constexpr int HEARTBEAT_SECONDS = 30; // idle limit of a connection
// The rest of a request header that arrived in pieces must follow within this time.
constexpr int HEADER_REST_MS = 2000;
constexpr int SCAN_TICKS = 500;
constexpr int SCAN_STACK = 4096;

std::mutex g_sessions_mutex;
SrvSession* g_sessions = nullptr;
std::atomic<int64_t> g_clock{0};
bool g_started = false;
volatile bool g_scanning = false;
Listener g_clock_listener;

// The session list's mutex is tried with 1 ms pauses, never waited on blindly.
void lock_sessions() {
    while (!g_sessions_mutex.try_lock())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

SrvSession* session_open(HostConn* conn) {
    lock_sessions();
    auto* s = static_cast<SrvSession*>(usbAlloc("usb_srvmain", __LINE__, sizeof(SrvSession)));
    if (s) {
        srv_session_init(s, conn);
        host_set_session(conn, s);
        SrvSession** tail = &g_sessions;
        while (*tail)
            tail = &(*tail)->next;
        *tail = s;
    }
    g_sessions_mutex.unlock();
    return s;
}

void session_free(SrvSession* s) {
    lock_sessions();
    for (SrvSession** p = &g_sessions; *p; p = &(*p)->next)
        if (*p == s) {
            *p = s->next;
            break;
        }
    g_sessions_mutex.unlock();
    usbFree("usb_srvmain", __LINE__, s);
}

// Keeps the device list current while no USB printer port does it.
void scan_task(intptr_t, intptr_t) {
    while (g_scanning) {
        usbScanDevices();
        task_wait(0, SCAN_TICKS);
    }
}

void publish_clock(intptr_t) {
    srv_clock_set(clock_ticks());
}

} // namespace

uint32_t srv_now() {
    return uint32_t(g_clock.load(std::memory_order_relaxed));
}

void srv_clock_set(int64_t ticks) {
    g_clock.store(ticks, std::memory_order_relaxed);
}

int32_t tickDiff(uint32_t a, uint32_t b) {
    int32_t d = int32_t(a <= b ? b - a : b - a - 1);
    return d < 0 ? -d : d;
}

int srvDispatch(HostConn* conn) {
    auto* session = static_cast<SrvSession*>(host_session_of(conn));
    uint8_t header[SRV_REQUEST_SIZE] = {};
    ssize_t n = host_receive(conn, header, sizeof header, 0);
    if (n == 0) return -1;
    if (n < 0) return 0;
    if (size_t(n) < sizeof header) {
        size_t rest = sizeof header - size_t(n);
        if (host_receive(conn, header + n, rest, HEADER_REST_MS) != ssize_t(rest)) return -1;
    }
    session->last_activity = srv_now();
    SrvRequest rq = srv_parse_request(header);
    if (!srv_command_served(rq.command)) return -1;
    int r = srv_command(conn, session, rq);
    if (rq.command == 1) session->client_version = r == 0 ? rq.word2 : 0;
    return r;
}

int srvConnectionLoop(HostConn* conn) {
    host_conn_begin(conn);
    host_conn_setup(conn);
    host_set_data_ready(conn, srvDispatch);
    SrvSession* session = session_open(conn);
    if (!session) {
        host_conn_end(conn);
        return 0;
    }
    session->last_activity = srv_now();
    for (;;) {
        int r = host_serve(conn, SERVE_MS);
        srv_serve_removals(session);
        if (r == 0 &&
            tickDiff(session->last_activity, srv_now()) > HEARTBEAT_SECONDS * SRV_TICKS_PER_SECOND)
            break;
        if (r < 0) {
            host_conn_error(conn);
            break;
        }
    }
    // Claims first: a client that sees the connection end may claim the device again at once.
    sessionClose(session);
    host_conn_end(conn);
    session_free(session);
    return 0;
}

int srvStart() {
    if (g_started) return 0;
    usbInit();
    srv_clock_set(clock_ticks());
    g_clock_listener.notify = publish_clock;
    event_listen(g_loop_after_poll, &g_clock_listener);
    if (host_listen(srvConnectionLoop, SRV_TCP_PORT, ip_sender_admitted) < 0) return -1;
    g_scanning = true;
    task_create(scan_task, SCAN_STACK, 0, 0, "usbsrvd");
    g_started = true;
    printf("USB device server on port %d\n", SRV_TCP_PORT);
    return 0;
}

void srvStop() {
    if (!g_started) return;
    g_scanning = false;
    host_stop();
    g_started = false;
}
