// Full TLS handshakes per second against a server: `threads` clients, each connecting, making a
// full handshake (no session is ever offered again), sending close_notify and closing, over and
// over for `seconds`. Prints "<handshakes> <failures> <seconds> <version> <cipher> <group>".
// Usage: bench_tls_handshakes ADDRESS PORT SECONDS THREADS
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <openssl/ssl.h>

namespace {
using Clock = std::chrono::steady_clock;

// One instance lives in main and is passed by pointer to the client threads. `to`, `ctx` and `end`
// are set before the threads start and only read afterwards, so they need no lock; `lock` guards
// `agreed`.
struct Shared {
    sockaddr_in to{};
    SSL_CTX* ctx = nullptr;
    Clock::time_point end;
    std::atomic<long> done{0};
    std::atomic<long> failed{0};
    std::mutex lock;
    std::string agreed; // "version cipher group" of the first handshake
};

// Returns a connected socket that the caller must close, or -1 with nothing left open.
int connect_to(const sockaddr_in& to) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// An empty `agreed` marks that no handshake has succeeded yet; later callers take the lock, find
// it filled and return.
void note_agreement(Shared* s, SSL* ssl) {
    std::lock_guard<std::mutex> hold(s->lock);
    if (!s->agreed.empty()) return;
    const char* group = SSL_group_to_name(ssl, SSL_get_negotiated_group(ssl));
    s->agreed = std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl) + " " +
                (group ? group : "?");
}

bool one_handshake(Shared* s) {
    int fd = connect_to(s->to);
    if (fd < 0) return false;
    SSL* ssl = SSL_new(s->ctx);
    // The && chain stops at the first failing step, and SSL_free accepts the null left by a failed
    // SSL_new.
    bool ok = ssl && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1;
    if (ok) {
        note_agreement(s, ssl);
        // Called once, this sends close_notify without waiting for the peer's.
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    close(fd);
    return ok;
}

void client(Shared* s) {
    // The deadline is checked only between handshakes, so one begun just before `end` still runs
    // to completion and is counted.
    while (Clock::now() < s->end) {
        if (one_handshake(s))
            ++s->done;
        else
            ++s->failed;
    }
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: %s ADDRESS PORT SECONDS THREADS\n", argv[0]);
        return 2;
    }
    Shared s;
    s.to.sin_family = AF_INET;
    s.to.sin_port = htons(static_cast<uint16_t>(atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &s.to.sin_addr) != 1) return 2;
    double seconds = atof(argv[3]);
    int threads = atoi(argv[4]);
    s.ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(s.ctx, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_session_cache_mode(s.ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(s.ctx, SSL_OP_NO_TICKET);
    auto start = Clock::now();
    // The cast turns fractional seconds into the clock's integer ticks: 2.5 becomes 2500000000 on
    // a nanosecond clock.
    s.end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back(client, &s);
    for (auto& w : workers)
        w.join();
    // Taken after the joins, so handshakes that overran `end` are covered by the time they are
    // divided by.
    double took = std::chrono::duration<double>(Clock::now() - start).count();
    printf("%ld %ld %.3f %s\n", s.done.load(), s.failed.load(), took,
           s.agreed.empty() ? "- - -" : s.agreed.c_str());
    SSL_CTX_free(s.ctx);
    return 0;
}
