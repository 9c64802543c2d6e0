// RSA key generation off the daemon thread: a large key takes seconds on the board, so a
// worker thread makes it while the calling task waits in the kernel and the others run on.
// The daemon's stop abandons a generation in progress: the process must not end (and the
// library's exit clean-up run) under a thread still inside the library.
#include <atomic>
#include <ctime>
#include <pthread.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "kernel/kernel.h"
#include "net/certs/cert_openssl.h"
#include "net/certs/certs.h"

namespace {
constexpr int32_t POLL_TICKS = 5;
constexpr long STOP_WAIT_MS = 5000; // a generation answers its next progress call far sooner

std::atomic<bool> g_abandon{false};
std::atomic<int> g_generating{0}; // generations inside the library, on any thread

struct KeyJob {
    unsigned bits = 0;
    EVP_PKEY* key = nullptr;
    std::atomic<bool> done{false};
};

// Called many times during the prime search: 0 ends the generation.
int keep_generating(EVP_PKEY_CTX*) {
    return g_abandon.load() ? 0 : 1;
}

EVP_PKEY* generate_counted(unsigned bits) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx && EVP_PKEY_keygen_init(ctx) > 0 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, static_cast<int>(bits)) > 0) {
        EVP_PKEY_CTX_set_cb(ctx, keep_generating);
        if (EVP_PKEY_keygen(ctx, &key) <= 0) key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    if (!key && !g_abandon.load()) ERR_print_errors_fp(stderr); // the thread's own error queue
    ERR_clear_error();
    return key;
}

// Counted first, then the stop looked at: a stop either sees this generation or is seen by it.
EVP_PKEY* generate(unsigned bits) {
    g_generating.fetch_add(1);
    EVP_PKEY* key = g_abandon.load() ? nullptr : generate_counted(bits);
    g_generating.fetch_sub(1);
    return key;
}

void* key_thread(void* arg) {
    auto* job = static_cast<KeyJob*>(arg);
    job->key = generate(job->bits);
    job->done.store(true, std::memory_order_release);
    return nullptr;
}

long elapsed_ms(const timespec& since) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}
} // namespace

EVP_PKEY* cert_rsa_key_new(unsigned bits) {
    // Outside a task there is no one to hand the processor to.
    if (task_current_id() < 0) return generate(bits);
    KeyJob job;
    job.bits = bits;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, key_thread, &job) != 0) return generate(bits);
    while (!job.done.load(std::memory_order_acquire))
        task_wait(0, POLL_TICKS);
    pthread_join(thread, nullptr);
    return job.key;
}

void cert_keygen_stop() {
    g_abandon.store(true);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    // A plain sleep: the worker needs no task to run, and the stop waits for nothing else.
    while (g_generating.load() > 0 && elapsed_ms(start) < STOP_WAIT_MS) {
        timespec pause{0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

void cert_keygen_reset() {
    g_abandon.store(false);
}

bool cert_keygen_busy() {
    return g_generating.load() > 0;
}
