// Fuzzes what a POP3 server answers: the greeting (and its APOP timestamp), the replies to the
// login, STAT and LIST, the listing's lines and the cleaning DELEs. The mails themselves are
// not fetched here (fuzz_mail_mime reads mail). The first byte picks the login (bit 0: APOP),
// cleaning (bit 1) and a device password (bit 2); the rest is the server's bytes in chunks.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/kernel.h"
#include "params/params.h"
#include "fake_peer.h"
#include "mail/mail.h"
#include "mail/pop3.h"
#include "mail/pop3_internal.h"

namespace {

Ticks fixed_clock() {
    return 360000;
}

const char* const kUser = "printer";
const char* const kPassword = "secret";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    clock_set_source(fixed_clock);
    task_kernel_reset();
    params_defaults();
    params_set("nf_pop3_user", kUser, 1);
    params_set("nf_pop3_passwd", kPassword, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t flags = data[0];
    g_params.nf_pop3_secure = flags & 1;
    params_set("passwd", (flags & 4) ? "admin" : "", 1);

    // The greeting's APOP line on its own, from the input's first line.
    const void* nl = memchr(data + 1, '\n', size - 1);
    std::string greeting(reinterpret_cast<const char*>(data + 1),
                         nl ? static_cast<const uint8_t*>(nl) - (data + 1) : size - 1);
    greeting.resize(strlen(greeting.c_str()));
    char line[128];
    if (pop3_apop_command(greeting.c_str(), kUser, kPassword, line, sizeof line)) {
        size_t n = strlen(line);
        if (n != strlen("APOP ") + strlen(kUser) + 1 + 32 + 2 || strcmp(line + n - 2, "\r\n"))
            __builtin_trap();
    }

    FakePeer peer(fuzz_chunks(data + 1, size - 1));
    auto context = std::make_unique<MailContext>();
    auto queue = std::make_unique<Pop3Queue>();
    Socket socket; // the connection's record: input comes through the peer's hook
    context->pop3.socket = &socket;
    context->pop3.tls = &peer.source.session;
    context->mail.clean = (flags & 2) ? 1 : 0;
    context->stop = 1; // the queued mails are not fetched
    pop3_session_steps(context.get(), queue.get());
    if (queue->count < 0 || queue->count > POP3_QUEUE_ENTRIES) __builtin_trap();
    for (int i = 0; i < queue->count; ++i)
        if (queue->entries[i].number <= 0) __builtin_trap();
    if (context->pop3.rx_length > MAIL_RX_SIZE) __builtin_trap();
    buffer_release(&context->pop3.pending);
    return 0;
}
