// Connections accepted and closed per second by one service (limit 8, backlog 8).
// A client thread connects, sends a line and waits for the service to close, over and over
// for a few seconds; the service runs under the main loop with one task per connection.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sched.h>
#include <thread>
#include <unistd.h>

#include "kernel/kernel.h"
#include "io/net.h"

namespace {
constexpr double SECONDS = 3.0;
constexpr int CLIENTS = 4;

std::atomic<long> g_served{0};
std::atomic<bool> g_stop{false};
std::atomic<int> g_clients_ended{0};
uint16_t g_port = 0;

void serve(intptr_t sock, intptr_t) {
    Stream st;
    stream_attach(&st, reinterpret_cast<Socket*>(sock), nullptr);
    st.read_timeout = 5 * TICKS_PER_SECOND;
    char line[64];
    if (stream_read_line(&st, line, sizeof line, 0)) stream_write(&st, "ok\n", 3);
    stream_close(&st);
    g_served++;
    task_exit();
}

void client(long* done) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(g_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (!g_stop) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            continue;
        }
        write(fd, "hello\n", 6);
        char buf[16];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        linger abort{1, 0}; // no TIME_WAIT pile-up on the client side
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(fd);
        ++*done;
    }
    g_clients_ended++;
}

uint16_t free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}
} // namespace

int main() {
    task_kernel_init();
    g_port = free_port();
    ServiceRecord r;
    r.port = g_port;
    r.family = AF_INET;
    r.type = SOCK_STREAM;
    r.limit = 8;
    r.entry = serve;
    r.stack = 2048;
    r.name = "bench";
    r.backlog = 8;
    ServiceRecord* rec = service_register(r);
    net_set_up(htonl(INADDR_LOOPBACK));
    while (!rec->socket)
        net_poll(0);

    long done[CLIENTS] = {};
    std::thread clients[CLIENTS];
    for (int i = 0; i < CLIENTS; i++)
        clients[i] = std::thread(client, &done[i]);
    auto start = std::chrono::steady_clock::now();
    double secs = 0;
    while (secs < SECONDS) {
        timers_run(clock_ticks());
        net_poll(task_ready_count() > 0 ? 0 : 1);
        task_schedule();
        secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    long served = g_served;
    g_stop = true;
    // Serve the last connections so that every client thread can end.
    while (g_clients_ended < CLIENTS || rec->running > 0) {
        timers_run(clock_ticks());
        net_poll(task_ready_count() > 0 ? 0 : 1);
        task_schedule();
    }
    for (auto& t : clients)
        t.join();
    printf("%ld connections accepted, served and closed in %.2f s: %.0f per second "
           "(%d client threads, service limit %d)\n",
           served, secs, served / secs, CLIENTS, r.limit);
    return 0;
}
