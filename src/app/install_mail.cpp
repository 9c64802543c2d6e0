// The mail sender's wiring: the printer status mail task, the mail block of the service page
// and of the web status pages, the accounting task once the address is up, and the mail values
// and "poll now" that the web pages and the SNMP agent ask for, and the IPP notifications.
#include "app/install.h"

#include <cstring>

#include "kernel/kernel.h"
#include "mail/accounting.h"
#include "mail/mail.h"
#include "mail/pop3.h"
#include "mail/status_mail.h"
#include "net/ipconfig/ipconfig.h"
#include "pages/status_blocks.h"
#include "printing/ipp/ipp.h"
#include "printing/lp/lp.h"
#include "runtime/start_steps.h"
#include "runtime/stop_steps.h"
#include "snmp/mib_handlers.h"

namespace {
void pages() {
    mail_pages_register();
}

int status_block(char* buffer, size_t capacity, int mode) {
    return mail_status_page(&g_mail, buffer, capacity, mode);
}

void poll_requested(intptr_t) {
    pop3_poll_now();
}

int32_t seconds_to_next_poll() {
    return mail_seconds_to_next_poll(&g_mail);
}

const char* signature() {
    return mail_device_signature(&g_mail);
}

// IPP notifications go out through the one mail sender, with its server and TLS settings.
int send_ipp_notification(const char* to, const char* subject, const char* body) {
    Buffer subject_copy;
    size_t length = strlen(subject);
    if (!buffer_alloc(&subject_copy, static_cast<intptr_t>(length + 1))) return 0;
    memcpy(subject_copy.data, subject, length + 1);
    subject_copy.length = static_cast<intptr_t>(length);
    Buffer text;
    text.data = reinterpret_cast<uint8_t*>(const_cast<char*>(body));
    text.length = static_cast<intptr_t>(strlen(body));
    return send_mail(&g_mail, to, &subject_copy, &text, nullptr);
}
// A stop lets a mail already being sent end (the answer to a firmware update by mail goes out
// while the flash task restarts the device), for at most MAIL_STOP_WAIT ticks.
constexpr int32_t MAIL_STOP_WAIT = 1000;

void finish_sending() {
    for (int32_t waited = 0; g_mail.sending > 0 && waited < MAIL_STOP_WAIT; waited += 10)
        task_wait(0, 10);
}
} // namespace

void install_mail() {
    mail_context_init(&g_mail); // the connection records' modes and the start states
    prt_status_mail_entry = status_mail_task;
    static StartStep page{{}, StartPhase::Buffers, "mail page", pages};
    start_step_add(&page);
    static AddressStep accounting{{}, AddressPhase::Late, "accounting", accounting_start};
    address_step_add(&accounting);

    static StopStep sending{{}, StopPhase::Cancel, "mail being sent", finish_sending};
    stop_step_add(&sending);

    static StatusBlock block;
    block.kind = STATUS_BLOCK_MAIL;
    block.build = status_block;
    status_block_add(&block);
    static Listener poll_now;
    poll_now.notify = poll_requested;
    event_listen(g_mail_poll_request, &poll_now);
    static SnmpMailSource source;
    source.seconds_to_next_poll = seconds_to_next_poll;
    source.signature = signature;
    source.poll_now = pop3_poll_now;
    snmp_set_mail_source(&source);
    static const IppMailSender ipp_sender{send_ipp_notification};
    ipp_set_mail_sender(&ipp_sender);
}
