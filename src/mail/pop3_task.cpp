// Task "EMail": polls the mailbox every nf_pop3_poll minutes (or at once when asked) until a
// mail command ends it.
#include "mail/mail.h"
#include "mail/pop3.h"

#include <new>

#include "kernel/line_end.h"
#include "params/params.h"
#include "runtime/system.h"

namespace {
// Stack of the task (words of 4 bytes per unit): room for the TLS handshake of POP3S.
constexpr int EMAIL_TASK_STACK = 2048;

// Seconds since the start, on the clock that next_poll counts on.
int64_t seconds_now() {
    return static_cast<int64_t>((clock_uptime() + TICKS_PER_SECOND / 2) / TICKS_PER_SECOND);
}
} // namespace

int32_t mail_seconds_to_next_poll(const MailContext* context) {
    int64_t left = context->next_poll - seconds_now();
    return left > 0 ? static_cast<int32_t>(left) : 0;
}

void email_task(intptr_t arg, intptr_t) {
    auto* context = reinterpret_cast<MailContext*>(arg);
    task_set_crlf_lines(true); // pages and listings this task writes go out in mails
    task_wait(0, POP3_FIRST_POLL_DELAY);
    for (;;) {
        pop3_session(context);
        if (context->stop) break;
        int32_t minutes = g_params.nf_pop3_poll > 0 ? g_params.nf_pop3_poll : 1;
        context->next_poll = seconds_now() + 60 * static_cast<int64_t>(minutes);
        task_wait(EV_POP3_NOW, 60 * TICKS_PER_SECOND * minutes);
        task_take_events(EV_POP3_NOW);
    }
    bool restart = context->stop == 1; // a firmware image restarts through the flash task
    mail_stop(context);
    if (restart) system_shutdown(SHUTDOWN_RESTART);
    task_exit();
}

bool mail_start(MailContext* context) {
    if (!g_params.nf_pop3 || g_params.access_control) return false;
    if (!g_params.nf_pop3_srv || !g_params.nf_pop3_srv[0]) return false;
    if (task_find("EMail") >= 0) return false;
    if (!context->pop3_queue) {
        context->pop3_queue = new (std::nothrow) Pop3Queue;
        if (!context->pop3_queue) {
            context->pop3_error = MAIL_ERR_MEMORY;
            return false;
        }
    }
    context->stop = 0;
    if (task_create(email_task, EMAIL_TASK_STACK, reinterpret_cast<intptr_t>(context), 0,
                    "EMail") >= 0)
        return true;
    mail_stop(context);
    return false;
}

void mail_stop(MailContext* context) {
    delete static_cast<Pop3Queue*>(context->pop3_queue);
    context->pop3_queue = nullptr;
    mail_state_at_least(&context->pop3_state, MAIL_TCP_CLOSED);
    mail_state_at_least(&context->smtp_state, MAIL_TCP_CLOSED);
}

bool pop3_poll_now() {
    int task = task_find("EMail");
    if (task >= 0) task_signal(task, EV_POP3_NOW);
    return task >= 0;
}
