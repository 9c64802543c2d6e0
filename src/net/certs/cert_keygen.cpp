// RSA key generation off the daemon thread: a large key takes seconds on the board, so a
// worker thread makes it while the calling task waits in the kernel and the others run on.
#include <atomic>
#include <pthread.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "kernel/kernel.h"
#include "net/certs/cert_openssl.h"

namespace {
constexpr int32_t POLL_TICKS = 5;

struct KeyJob {
    unsigned bits = 0;
    EVP_PKEY* key = nullptr;
    std::atomic<bool> done{false};
};

void* key_thread(void* arg) {
    auto* job = static_cast<KeyJob*>(arg);
    job->key = EVP_RSA_gen(job->bits);
    if (!job->key) ERR_print_errors_fp(stderr); // the thread's own error queue
    job->done.store(true, std::memory_order_release);
    return nullptr;
}
} // namespace

EVP_PKEY* cert_rsa_key_new(unsigned bits) {
    // Outside a task there is no one to hand the processor to.
    if (task_current_id() < 0) return EVP_RSA_gen(bits);
    KeyJob job;
    job.bits = bits;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, key_thread, &job) != 0) return EVP_RSA_gen(bits);
    while (!job.done.load(std::memory_order_acquire))
        task_wait(0, POLL_TICKS);
    pthread_join(thread, nullptr);
    return job.key;
}
