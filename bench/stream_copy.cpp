// Loopback throughput of the Stream layer alone against a plain read/write loop, in one run.
// A feeder thread sends 1 GiB into connection A; the copier moves it to connection B; a
// drain thread counts what arrives. The Stream copier runs as a task under the main loop.
// Only the socket -> Stream -> socket path is measured: no job, no port claim, no printer
// port (in raw printing they add a sixth to a quarter to the cost). Raw printing as a whole is
// measured by bench_raw_print, bench/usb_raw_tcp.py and bench/vs_p910nd.py.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/tcp.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kernel/kernel.h"
#include "io/net.h"

namespace {
constexpr size_t TOTAL = size_t(1) << 30;
constexpr size_t PIECE = 64 * 1024;
constexpr size_t PLAIN_BUFFER = 16 * 1024; // the Stream's largest chunk

struct Pair {
    int near; // the copier's end
    int far;  // the feeder's or drain's end
};

Pair tcp_pair() {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0) {
        perror("listen");
        exit(1);
    }
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    int far = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(far, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        perror("connect");
        exit(1);
    }
    int near = accept(l, nullptr, nullptr);
    close(l);
    return {near, far};
}

void feed(int fd) {
    std::vector<char> piece(PIECE, 'x');
    size_t sent = 0;
    while (sent < TOTAL) {
        ssize_t n = write(fd, piece.data(), std::min(PIECE, TOTAL - sent));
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

double plain_copy(Pair in, Pair out) {
    std::vector<char> buf(PLAIN_BUFFER);
    ssize_t n;
    while ((n = read(in.near, buf.data(), buf.size())) > 0) {
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out.near, buf.data() + off, n - off);
            if (w <= 0) return -1;
            off += w;
        }
    }
    return 0;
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

template <typename Copy> double run(const char* name, Copy copy) {
    Pair in = tcp_pair();
    Pair out = tcp_pair();
    std::atomic<size_t> got{0};
    auto start = std::chrono::steady_clock::now();
    std::thread feeder(feed, in.far);
    std::thread drainer(drain, out.far, &got);
    copy(in, out);
    feeder.join();
    drainer.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double mbs = static_cast<double>(got) / secs / (1 << 20);
    printf("%-12s %zu bytes in %.3f s: %.1f MiB/s\n", name, got.load(), secs, mbs);
    if (got != TOTAL) printf("%-12s INCOMPLETE (%zu of %zu)\n", name, got.load(), TOTAL);
    return mbs;
}
} // namespace

int main() {
    task_kernel_init();
    double plain = run("plain", [](Pair in, Pair out) {
        plain_copy(in, out);
        close(in.near);
        close(out.near);
    });
    double stream = run("stream", [](Pair in, Pair out) {
        task_create(stream_copy_task, 4096, reinterpret_cast<intptr_t>(socket_of(in.near)),
                    reinterpret_cast<intptr_t>(socket_of(out.near)), "copy");
        while (!g_stream_done) {
            timers_run(clock_ticks());
            net_poll(task_ready_count() > 0 ? 0 : 1);
            task_schedule();
        }
    });
    printf("ratio stream/plain: %.2f (the Stream layer alone, no job or port; target at least "
           "0.80)\n",
           stream / plain);
    return 0;
}
