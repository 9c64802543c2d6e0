// Raw TCP printing throughput: a client sends a job to the raw port of a logical printer and
// a pseudo-terminal plays the serial printer, with the daemon's printing layer under its own
// main loop; against a plain accept/read/write copy from a socket to the same kind of pty,
// in one run; then the peak memory of eight jobs at once on eight logical printers. Usage:
// bench_raw_print [MiB] (default 256). Runs in a network namespace of its own when it may
// (root), else on loopback ports 19100 and up.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <algorithm>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_pty.h"
#include "kernel/kernel.h"
#include "io/net.h"
#include "params/params.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "printing/ports/serial/serial_port.h"
#include "printing/protocols/raw_tcp.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both the client's largest write and the printer thread's read buffer.
constexpr size_t PIECE = 64 * 1024;

// Reads the printer side until `total` bytes came.
void printer(int master, size_t total, std::atomic<size_t>* got) {
    // Returns only once `total` bytes have been counted. The count is atomic because the thread
    // that drives the copy reads it while this one adds to it.
    std::vector<char> buf(PIECE);
    while (*got < total) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(master, buf.data(), buf.size());
        // A failed read adds nothing and the loop polls again. On Linux a master read fails with
        // EIO while nobody has the slave open, so this thread may start before the port is opened.
        if (n > 0) *got += size_t(n);
    }
}

// Sends one job of `total` bytes and returns when the server has closed the connection. Connecting
// is tried up to 200 times with 10 ms between tries, about 2 s in all; after that the whole
// process exits.
void client(uint16_t port, size_t total) {
    int fd = -1;
    for (int tries = 0; tries < 200 && fd < 0; ++tries) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (fd < 0) {
        perror("connect");
        exit(1);
    }
    std::vector<char> piece(PIECE);
    // 7 is odd, so k * 7 modulo 256 runs through all 256 byte values. Control characters such as
    // XON, XOFF and newline are thus in the job, and the pty has to pass them unchanged.
    for (size_t k = 0; k < PIECE; ++k)
        piece[k] = char(k * 7);
    size_t sent = 0;
    while (sent < total) {
        // The last write is cut to what is left: a total of 100 KiB goes out as 64 KiB and then 36
        // KiB when each write is taken whole.
        ssize_t n = write(fd, piece.data(), std::min(PIECE, total - sent));
        if (n <= 0) break;
        sent += size_t(n);
    }
    // The half-close tells the server that the job is complete while the read side stays open, so
    // the loop below can wait for the server's own close.
    shutdown(fd, SHUT_WR);
    char b[64];
    while (read(fd, b, sizeof b) > 0) {
    }
    close(fd);
}

// Without raw mode the line discipline would turn each newline into CR LF on output, and the byte
// count at the master would no longer match what was sent.
void raw_mode(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

// The baseline: this thread copies from the socket to the pty slave with blocking calls, between
// the same client and printer threads that daemon_copy uses. Returns seconds.
double plain_copy(uint16_t port, size_t total) {
    Pty pty = open_pty();
    int out = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
    raw_mode(out);
    int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Listening starts before the sender thread does, so its first connect finds the port open.
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0) {
        perror("plain listen");
        exit(1);
    }
    std::atomic<size_t> got{0};
    auto start = Clock::now();
    std::thread reader(printer, pty.master, total, &got);
    std::thread sender(client, port, total);
    int c = accept(l, nullptr, nullptr);
    std::vector<char> buf(16 * 1024);
    for (;;) {
        ssize_t n = read(c, buf.data(), buf.size());
        if (n <= 0) break;
        // A write to the pty may take only part of the buffer, so the rest is offered again from
        // `off`. It blocks while the pty is full, which lets the printer thread set the pace.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf.data() + off, size_t(n - off));
            if (w <= 0) break;
            off += w;
        }
    }
    reader.join();
    // The client waits in read() for this close, so it has to come before sender.join(), or the
    // two would wait for each other.
    close(c);
    sender.join();
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    close(l);
    close(out);
    close(pty.master);
    return secs;
}

// This thread runs the daemon's main loop, while the printer and the client block in threads of
// their own. The returned time ends when the printer has the last byte, before the job is wound
// up.
double daemon_copy(const std::filesystem::path& root, uint16_t port, size_t total) {
    Pty pty = open_pty();
    task_kernel_init();
    serial_printers_start(root, &pty, 1, port);

    std::atomic<size_t> got{0};
    auto start = Clock::now();
    std::thread reader(printer, pty.master, total, &got);
    std::thread sender(client, port, total);
    while (got < total) {
        timers_run(clock_ticks());
        net_poll(task_ready_count() > 0 ? 0 : 1);
        ports_status_poll();
        task_schedule();
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    reader.join();
    // Let the job end and the client see the close.
    auto until = Clock::now() + std::chrono::seconds(5);
    while (sender.joinable() && Clock::now() < until) {
        timers_run(clock_ticks());
        net_poll(1);
        ports_status_poll();
        task_schedule();
        // The list is circular: a head whose next is itself holds no job, so the cast is reached
        // only for a real entry.
        if (job_list()->next != job_list() &&
            job_finished(static_cast<PrintJob*>(job_list()->next)))
            break;
    }
    // A few more turns for the work left after the job is marked finished. Once join() is called
    // this thread no longer turns the loop, so the client must get its close from these turns.
    for (int k = 0; k < 50; ++k) {
        net_poll(1);
        ports_status_poll();
        task_schedule();
    }
    sender.join();
    close(pty.master);
    return secs;
}

// VmHWM is the peak resident size and does not fall when memory is released, so the difference of
// two readings is the growth of the peak. Returns -1 when it cannot be read.
long vm_hwm_kib() {
    FILE* f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    fclose(f);
    return kib;
}

// Eight jobs at once on eight logical printers, each on a serial printer of its own: the
// daemon's peak memory growth and the total throughput.
void concurrent_jobs(const std::filesystem::path& root, size_t per_job, uint16_t base) {
    // serial_printers_start has eight device type letters to hand out, so it can describe no more
    // than 8 printers.
    constexpr int N = 8;
    Pty pty[N];
    for (Pty& p : pty)
        p = open_pty();
    task_kernel_init();
    serial_printers_start(root, pty, N, base);
    for (int k = 0; k < 20; ++k) { // the port daemon connects the printers
        timers_run(clock_ticks());
        net_poll(1);
        ports_status_poll();
        task_schedule();
    }
    // Taken after the printing layer is set up, so that its own memory is not counted as growth.
    long before = vm_hwm_kib();
    std::atomic<size_t> got[N];
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (int k = 0; k < N; ++k) {
        // Stored before the printer thread starts, because that thread's loop tests it first.
        got[k] = 0;
        threads.emplace_back(printer, pty[k].master, per_job, &got[k]);
        // Port base + k leads to logical printer k and so to pty[k], the pairing made by
        // serial_printers_start.
        threads.emplace_back(client, uint16_t(base + k), per_job);
    }
    // True only when every printer has its full job, so the time measured is that of the slowest
    // one.
    auto all_done = [&] {
        for (int k = 0; k < N; ++k)
            if (got[k] < per_job) return false;
        return true;
    };
    while (!all_done()) {
        timers_run(clock_ticks());
        net_poll(task_ready_count() > 0 ? 0 : 1);
        ports_status_poll();
        task_schedule();
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    long after = vm_hwm_kib();
    auto until = Clock::now() + std::chrono::seconds(5);
    // Keeps the loop turning for up to 5 s while a task of this name exists, so that the clients
    // see their connections closed before they are joined.
    while (Clock::now() < until && task_find("tcpd") >= 0) {
        timers_run(clock_ticks());
        net_poll(1);
        ports_status_poll();
        task_schedule();
    }
    for (std::thread& t : threads)
        t.join();
    double mb = double(per_job) * N / (1 << 20);
    printf("8 concurrent raw jobs on 8 logical printers, %zu MiB each\n", per_job >> 20);
    printf("  total: %8.3f s  %8.1f MiB/s\n", secs, mb / secs);
    printf("  peak memory (VmHWM) %ld KiB before the jobs, %ld KiB after: +%ld KiB "
           "(the bench's own 16 threads included)\n",
           before, after, after - before);
}

// True when the process now has a network namespace with a working loopback. Without the privilege
// unshare fails and the caller falls back to high ports.
bool own_namespace() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    // A new namespace starts with its loopback down. The flags are read first, so that IFF_UP is
    // added to those already set.
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? size_t(atol(argv[1])) : 256;
    size_t total = mib << 20;
    // Done before the fork and before any thread starts, so that the child and all threads inherit
    // the namespace.
    bool ns = own_namespace();
    // The phases use separate ports. From 19100: the daemon copy has 19100, the plain copy 19101
    // and the concurrent jobs 19110 to 19117.
    uint16_t port = ns ? 9100 : 19100;
    char tmpl[] = "/tmp/bench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    // The concurrent phase runs in a child of its own, so that its memory is its own.
    pid_t child = fork();
    if (child == 0) {
        char ctmpl[] = "/tmp/bench.XXXXXX";
        if (!mkdtemp(ctmpl)) _exit(1);
        // The total is shared out with a floor of 1 MiB per job: 256 MiB gives 32 MiB each, while
        // 4 MiB would give 512 KiB and is raised to 1 MiB.
        concurrent_jobs(ctmpl, std::max<size_t>(total / 8, 1 << 20), uint16_t(port + 10));
        std::error_code cec;
        std::filesystem::remove_all(ctmpl, cec);
        // _exit does not flush stdio, so the child's report would be lost without this when stdout
        // is a file or a pipe.
        fflush(stdout);
        _exit(0);
    }
    // Waiting here keeps the child's load out of the two timings that follow.
    if (child > 0) waitpid(child, nullptr, 0);
    double plain = plain_copy(uint16_t(port + 1), total);
    double raw = daemon_copy(tmpl, port, total);
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    double mb = double(total) / (1 << 20);
    printf("raw TCP print to a pty printer, %zu MiB (%s)\n", mib,
           ns ? "own network namespace" : "loopback");
    printf("  daemon printing layer: %8.3f s  %8.1f MiB/s\n", raw, mb / raw);
    printf("  plain read/write copy: %8.3f s  %8.1f MiB/s\n", plain, mb / plain);
    // Both copies move the same amount, so the throughput ratio is the inverse ratio of the times:
    // 2.0 s plain and 2.5 s daemon give 0.80.
    printf("  ratio daemon/plain throughput: %.2f\n", plain / raw);
    return 0;
}
