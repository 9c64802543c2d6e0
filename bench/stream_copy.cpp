// Copy cost of raw printing against a plain read/write loop, in one run, with the copier's CPU
// time per GiB besides the throughput (a pseudo-terminal sink caps the throughput of both
// alike, so the CPU time shows the difference):
// - socket -> socket: the Stream layer alone (a copier task under the main loop) against a
//   plain loop; no job, no port;
// - socket -> pty printer: the whole raw TCP printing path as the daemon runs it (task "tcpd",
//   the job, the port claim and queue, the serial printer port) against a plain loop from an
//   accepted socket into the same kind of pseudo-terminal.
// A feeder thread sends the data and a drain thread counts what arrives. The pty pairs run
// `--runs` times alternated (median reported), on the one daemon: each run is a new job.
// Usage: bench_stream_copy [pty MiB, default 256] [runs, default 5]. Runs in a network
// namespace of its own when it may (root), else on loopback ports 19100 and up.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_pty.h"
#include "io/net.h"
#include "kernel/kernel.h"
#include "params/params.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/ports/serial/serial_port.h"
#include "printing/protocols/raw_tcp.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr size_t SOCKET_TOTAL = size_t(1) << 30;
constexpr size_t PIECE = 64 * 1024;
constexpr size_t PLAIN_BUFFER = 16 * 1024; // the Stream's largest chunk, a receive block

struct Pair {
    int near; // the copier's end
    int far;  // the feeder's or drain's end
};

struct Result {
    double mib_s = 0;
    double cpu_s_per_gib = 0;
};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Wall and copier-CPU time of one copy of `total` bytes.
struct Meter {
    Clock::time_point wall = Clock::now();
    double cpu = thread_cpu_seconds();
    Result done(size_t total) const {
        double secs = std::chrono::duration<double>(Clock::now() - wall).count();
        double gib = double(total) / double(1 << 30);
        return {double(total) / secs / (1 << 20), (thread_cpu_seconds() - cpu) / gib};
    }
};

int listener(uint16_t port) {
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0) {
        perror("listen");
        exit(1);
    }
    return l;
}

int connect_to(uint16_t port) {
    for (int tries = 0; tries < 500; ++tries) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the server starts
    }
    perror("connect");
    exit(1);
}

Pair tcp_pair() {
    int l = listener(0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    int far = connect_to(ntohs(a.sin_port));
    int near = accept(l, nullptr, nullptr);
    close(l);
    return {near, far};
}

void feed(int fd, size_t total) {
    std::vector<char> piece(PIECE);
    for (size_t k = 0; k < PIECE; ++k)
        piece[k] = char(k * 7);
    size_t sent = 0;
    while (sent < total) {
        ssize_t n = write(fd, piece.data(), std::min(PIECE, total - sent));
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    close(fd);
}

void drain(int fd, std::atomic<size_t>* got) {
    std::vector<char> buf(PIECE);
    ssize_t n;
    while ((n = read(fd, buf.data(), buf.size())) > 0)
        *got += static_cast<size_t>(n);
    close(fd);
}

// The printer side of a pty: reads until `total` more bytes came (a pty master does not see
// an end when the slave closes while another opener stays).
void drain_pty(int master, size_t total, std::atomic<size_t>* got) {
    std::vector<char> buf(PIECE);
    while (*got < total) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(master, buf.data(), buf.size());
        if (n > 0) *got += size_t(n);
    }
}

// Copies until the input ends; false when the output refused.
bool plain_copy(int in, int out) {
    std::vector<char> buf(PLAIN_BUFFER);
    ssize_t n;
    while ((n = read(in, buf.data(), buf.size())) > 0) {
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf.data() + off, size_t(n - off));
            if (w <= 0) return false;
            off += w;
        }
    }
    return true;
}

bool g_stream_done = false;

void stream_copy_task(intptr_t in_word, intptr_t out_word) {
    Stream in, out;
    stream_attach(&in, reinterpret_cast<Socket*>(in_word), nullptr);
    stream_attach(&out, reinterpret_cast<Socket*>(out_word), nullptr);
    Buffer b;
    while (stream_take_chunk(&in, &b, 0)) {
        if (stream_write(&out, b.data, static_cast<size_t>(b.length)) != b.length) break;
    }
    stream_close(&out);
    stream_close(&in);
    g_stream_done = true;
    task_exit();
}

Socket* socket_of(int fd) {
    auto* s = new Socket;
    s->fd = fd;
    s->family = AF_INET;
    s->type = SOCK_STREAM;
    if (!sock_set_nonblocking(s)) perror("O_NONBLOCK");
    return s;
}

void main_loop_pass() {
    timers_run(clock_ticks());
    net_poll(task_ready_count() > 0 ? 0 : 1);
    ports_status_poll();
    task_schedule();
}

Result socket_to_socket(bool stream) {
    Pair in = tcp_pair();
    Pair out = tcp_pair();
    std::atomic<size_t> got{0};
    Meter m;
    std::thread feeder(feed, in.far, SOCKET_TOTAL);
    std::thread drainer(drain, out.far, &got);
    if (stream) {
        g_stream_done = false;
        task_create(stream_copy_task, 4096, reinterpret_cast<intptr_t>(socket_of(in.near)),
                    reinterpret_cast<intptr_t>(socket_of(out.near)), "copy");
        while (!g_stream_done)
            main_loop_pass();
    } else {
        plain_copy(in.near, out.near);
        close(in.near);
        close(out.near);
    }
    feeder.join();
    drainer.join();
    Result r = m.done(SOCKET_TOTAL);
    if (got != SOCKET_TOTAL) printf("INCOMPLETE: %zu of %zu bytes\n", got.load(), SOCKET_TOTAL);
    return r;
}

Result plain_to_pty(uint16_t port, size_t total) {
    Pty pty = open_pty();
    int out = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    tcgetattr(out, &t);
    cfmakeraw(&t);
    tcsetattr(out, TCSANOW, &t);
    int l = listener(port);
    std::atomic<size_t> got{0};
    std::thread printer(drain_pty, pty.master, total, &got);
    std::thread sender([port, total] { feed(connect_to(port), total); });
    int c = accept(l, nullptr, nullptr);
    Meter m; // from the accept, as for the daemon's job
    plain_copy(c, out);
    printer.join();
    Result r = m.done(total);
    close(c);
    sender.join();
    close(l);
    close(out);
    close(pty.master);
    return r;
}

bool job_running() {
    Node* head = job_list();
    for (Node* n = head->next; n != head; n = n->next)
        if (static_cast<PrintJob*>(n)->held) return true;
    return false;
}

// One job through the daemon; the time ends when the last byte reached the printer. Then
// the job's end (the device waits for the printer to be quiet) before the next run.
Result daemon_to_pty(const Pty& pty, uint16_t port, size_t total) {
    std::atomic<size_t> got{0};
    std::thread printer(drain_pty, pty.master, total, &got);
    Meter m;
    std::thread sender([port, total] { feed(connect_to(port), total); });
    while (got < total)
        main_loop_pass();
    Result r = m.done(total);
    printer.join();
    sender.join();
    auto until = Clock::now() + std::chrono::seconds(10);
    while ((job_running() || task_find("tcpd") >= 0) && Clock::now() < until)
        main_loop_pass();
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool own_namespace() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return ok;
}

void print_pair(const char* what, const char* a_name, const std::vector<Result>& a,
                const char* b_name, const std::vector<Result>& b, const char* goal) {
    auto rate = [](const std::vector<Result>& v) {
        std::vector<double> x;
        for (const Result& r : v)
            x.push_back(r.mib_s);
        return median(x);
    };
    auto cpu = [](const std::vector<Result>& v) {
        std::vector<double> x;
        for (const Result& r : v)
            x.push_back(r.cpu_s_per_gib);
        return median(x);
    };
    printf("%s\n", what);
    printf("  %-22s %8.1f MiB/s  %6.2f CPU s/GiB\n", a_name, rate(a), cpu(a));
    printf("  %-22s %8.1f MiB/s  %6.2f CPU s/GiB\n", b_name, rate(b), cpu(b));
    printf("  ratio: throughput %.2f, CPU per GiB %.2f (%s)\n", rate(b) / rate(a), cpu(b) / cpu(a),
           goal);
}

} // namespace

int main(int argc, char** argv) {
    size_t pty_total = size_t(argc > 1 ? atol(argv[1]) : 256) << 20;
    int runs = std::max(1, argc > 2 ? atoi(argv[2]) : 5);
    bool ns = own_namespace();
    uint16_t port = ns ? 9100 : 19100;
    char root[] = "/tmp/bench.XXXXXX";
    if (!mkdtemp(root)) {
        perror("mkdtemp");
        return 1;
    }
    task_kernel_init();
    Pty printer = open_pty();
    serial_printers_start(root, &printer, 1, port);

    std::vector<Result> plain_sock, stream_sock, plain_pty, daemon_pty;
    for (int run = 0; run < runs; ++run) { // alternated: drift of the machine hits all alike
        plain_sock.push_back(socket_to_socket(false));
        stream_sock.push_back(socket_to_socket(true));
        plain_pty.push_back(plain_to_pty(uint16_t(port + 1), pty_total));
        daemon_pty.push_back(daemon_to_pty(printer, port, pty_total));
        fprintf(stderr, "run %d of %d done\n", run + 1, runs);
    }
    printf("bench_stream_copy: medians of %d runs (%s); copier CPU = the copying thread's\n", runs,
           ns ? "own network namespace" : "loopback");
    print_pair("socket -> socket, 1 GiB: the Stream layer alone", "plain read/write", plain_sock,
               "Stream copier task", stream_sock, "target at least 0.80 throughput");
    char what[128];
    snprintf(what, sizeof what,
             "socket -> pty printer, %zu MiB: raw TCP printing (tcpd, job, port, serial port)",
             pty_total >> 20);
    print_pair(what, "plain read/write", plain_pty, "daemon printing path", daemon_pty,
               "the cost of the whole path");
    close(printer.master);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
