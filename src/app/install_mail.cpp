// The mail sender's wiring: the printer status mail on status changes, the accounting count of
// ended jobs, the SMTP server a DHCP server offers, the mail block of the service page and of
// the web status pages, the accounting task once the address is up, the mail values and "poll
// now" that the web pages and the SNMP agent ask for, the mails of the alerts and counters that
// printers report themselves, the signature that the parameter listing shows, and the IPP
// notifications.
#include "app/install.h"

#include <cstring>

#include "kernel/kernel.h"
#include "mail/accounting.h"
#include "mail/mail.h"
#include "mail/pop3.h"
#include "mail/printer_alert_mail.h"
#include "mail/status_mail.h"
#include "net/dhcp/dhcp.h"
#include "net/ipconfig/ipconfig.h"
#include "pages/status_blocks.h"
#include "printing/ipp/ipp.h"
#include "params/params.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/ports/printer_alerts.h"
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

void printer_status_changed(intptr_t arg) {
    const auto* change = reinterpret_cast<const PrinterStatusChange*>(arg);
    status_mail_changed(change->port, change->before, change->status);
}

void job_ended(intptr_t) {
    accounting_job_ended();
}

void dhcp_reply_taken(intptr_t arg) {
    mail_server_offered(reinterpret_cast<const DhcpReply*>(arg)->smtp_server);
}

const char* signature() {
    return mail_device_signature(&g_mail);
}

// IPP notifications go out through the one mail sender, with its server and TLS settings.
int send_ipp_notification(const char* to, const char* subject, const char* body) {
    return send_text_mail(&g_mail, to, subject, body, strlen(body));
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
    static Listener status_mail;
    status_mail.notify = printer_status_changed;
    event_listen(g_printer_status_changed, &status_mail);
    static Listener accounting_count;
    accounting_count.notify = job_ended;
    event_listen(g_job_ended, &accounting_count);
    static Listener offered_server;
    offered_server.notify = dhcp_reply_taken;
    event_listen(g_dhcp_reply_taken, &offered_server);
    static StartStep page{.phase = StartPhase::Buffers, .name = "mail page", .run = pages};
    start_step_add(&page);
    static AddressStep accounting{
        .phase = AddressPhase::Late, .name = "accounting", .run = accounting_start};
    address_step_add(&accounting);

    static StopStep sending{
        .phase = StopPhase::Cancel, .name = "mail being sent", .run = finish_sending};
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
    snmp_mail_source_add(&source);
    static PrinterAlertFollower printer_alerts;
    printer_alerts.wants_alert = printer_alert_mail_wanted;
    printer_alerts.wants_counter = printer_counter_mail_wanted;
    printer_alerts.alert = printer_alert_mail;
    printer_alerts.counter = printer_counter_mail;
    printer_alert_follower_add(&printer_alerts);
    static MailSignatureSource signature_source{{}, signature};
    params_signature_source_add(&signature_source);
    static IppMailSender ipp_sender{{}, send_ipp_notification};
    ipp_mail_sender_add(&ipp_sender);
}
