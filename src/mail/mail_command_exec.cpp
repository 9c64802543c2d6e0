// The command of a received mail: replies built at once, and the start of the commands that
// take the body (print job, parameter lines, firmware image).
#include "mail/mail.h"
#include "mail/mail_command.h"
#include "mail/mail_command_work.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "params/params.h"
#include "pages/pages.h"
#include "printing/jobs/jobs.h"
#include "printing/ports/port_names.h"
#include "printing/protocols/job_intake.h"
#include "printing/ports/ports.h"
#include "product/product.h"

namespace {

// Sends `length` bytes of a heap text (one byte of room behind it) as the reply.
void reply_buffer(MailContext* context, char* text, int length, const char* attachment) {
    Buffer body;
    body.data = reinterpret_cast<uint8_t*>(text);
    body.length = length;
    mail_reply(context, &body, attachment);
}

// A text reply built by `build` into a MAIL_TEXT_SIZE buffer; false when memory is short.
template <typename Build> bool reply_built(MailContext* context, Build build) {
    char* text = new (std::nothrow) char[MAIL_TEXT_SIZE + 1];
    if (!text) return false;
    text[0] = '\0';
    int length = build(text, MAIL_TEXT_SIZE);
    if (length < 0) length = 0;
    // A builder that returns snprintf's result reports the length it wanted, which can exceed the
    // buffer. Without the limit, the terminator and the reply would run past the text.
    if (length > static_cast<int>(MAIL_TEXT_SIZE) - 1) length = MAIL_TEXT_SIZE - 1;
    text[length] = '\0';
    reply_buffer(context, text, length, nullptr);
    delete[] text;
    return true;
}

// Joins sections 0 to 18. A section is started only while more than PAGE_SECTION_LIMIT + 1 bytes
// remain, so a full buffer drops whole later sections instead of cutting one short. A section that
// returns 0 or less adds nothing.
int service_page(char* buffer, size_t capacity) {
    size_t length = 0;
    for (int section = 0; section < 19 && length + PAGE_SECTION_LIMIT + 1 < capacity; ++section) {
        int n = page_text(buffer + length, capacity - length, section);
        if (n > 0) length += static_cast<size_t>(n);
    }
    return static_cast<int>(length);
}

bool reply_history(MailContext* context) {
    char* text = new (std::nothrow) char[MAIL_TEXT_SIZE + 1];
    if (!text) return false;
    uint32_t last_id = 0;
    // Passes -1 where the accounting mails pass the recipient's number.
    int length = job_history_page(text, MAIL_TEXT_SIZE, 0, &last_id, -1);
    if (length < 0) length = 0;
    char name[192];
    snprintf(name, sizeof name, "jobhistory_%s_lastId_%d.txt", g_product.default_name,
             static_cast<int>(last_id));
    reply_buffer(context, text, length, name);
    delete[] text;
    return true;
}

// Whether the mail is over the size limit of the print and stream commands.
bool over_limit(const Pop3Entry* e) {
    // The limit counts units of 1024 bytes and 0 means none. With 5, a mail of 5120 bytes passes
    // and one of 5121 is over. Both sides are widened so that a large limit cannot overflow in the
    // multiplication.
    return g_params.nf_pop3_limit != 0 &&
           static_cast<int64_t>(e->size) > static_cast<int64_t>(g_params.nf_pop3_limit) * 1024;
}

// The sender's local part as the job's user and its domain as the host.
void job_sender(PrintJob* job, const char* from) {
    // Works on a copy, cut to 127 characters, because the split overwrites the "@". A sender
    // without "@" becomes the user as a whole and no host is set.
    char user[128];
    snprintf(user, sizeof user, "%s", from);
    char* at = strchr(user, '@');
    if (at) {
        *at = '\0';
        job_set_host(job, at + 1);
    }
    job_set_user(job, user);
}

bool start_job(MailWork* w) {
    Pop3Entry* e = w->entry;
    PrintJob* job = job_init(job_alloc(), e->port);
    // Failure shows as a dummy job rather than a null pointer, so this test has to come before the
    // job is used.
    if (job_is_dummy(job)) {
        job_release(job);
        return false;
    }
    // The port is busy: the mail is tried again at the next poll.
    if (job_claim(job, ENTRANCE_MAIL, 0) != CLAIM_HELD) return false;
    job->protocol = JOB_PROTO_EMAIL;
    job_sender(job, w->top.from);
    job_set_name(job, w->top.subject);
    // Published to the work and the context only once the port is held; until then the context
    // keeps the null set by mail_work_begin.
    w->job = job;
    w->context->mail.job = job;
    w->banner_pending = g_params.lp[e->port].banner != 0;
    return true;
}

void copy_text(char* field, size_t size, const char* text) {
    snprintf(field, size, "%s", text);
}

} // namespace

int mail_port_info(char* buffer, size_t capacity, int printer) {
    // The mail names a logical printer, whose parameters give the port. A number outside 0 to 7
    // falls back to port 0.
    int port = printer >= 0 && printer < 8 ? g_params.lp[printer].prt_port : 0;
    int n = snprintf(buffer, capacity,
                     "\r\nPrintserver: %s\r\nPort       : %s\r\nPrinter    : %s\r\n"
                     "Model      : %s\r\n",
                     g_params.sys_name ? g_params.sys_name : "", port_name(port),
                     port_manufacturer(port), port_model(port));
    // snprintf returns the wanted length, so a cut text is reported as capacity - 1, the
    // characters really there. This also keeps capacity - n above 0 for the second call.
    if (n < 0 || static_cast<size_t>(n) >= capacity)
        return n < 0 ? 0 : static_cast<int>(capacity) - 1;
    int32_t count = 0;
    // The second format has no conversion; the count passed along with it is then simply ignored.
    const char* format = mail_page_counter(port, &count) ? "Pagecounter: %d\r\n"
                                                         : "Pagecounter is not available.\r\n";
    int m =
        snprintf(buffer + n, capacity - static_cast<size_t>(n), format, static_cast<int>(count));
    if (m < 0) return n;
    size_t total = static_cast<size_t>(n) + static_cast<size_t>(m);
    return total >= capacity ? static_cast<int>(capacity) - 1 : static_cast<int>(total);
}

// Comes before mail_work_execute, which needs the header fields gathered in w->top. When memory is
// short it returns null and leaves the context with the previous mail's values.
MailWork* mail_work_begin(MailContext* context, Pop3Entry* entry) {
    MailWork* w = new (std::nothrow) MailWork;
    if (!w) return nullptr;
    w->context = context;
    w->entry = entry;
    mime_header_begin(&w->top);
    MailInProgress& m = context->mail;
    // Cleared so that no reply can go to the sender of the mail before.
    m.date[0] = m.from[0] = m.subject[0] = m.attachment_name[0] = '\0';
    m.job = nullptr;
    m.parse = w;
    return w;
}

// Sets defaults first, then lets the command change them: ok is true and the body is skipped
// unless a case needs it. keep marks a mail to be tried again and is written only by the cases
// that can fail for now.
void mail_work_execute(MailWork* w) {
    MailContext* context = w->context;
    Pop3Entry* e = w->entry;
    // Has to precede the switch, because mail_reply takes its recipient and subject from the
    // context.
    copy_text(context->mail.from, sizeof context->mail.from, w->top.from);
    copy_text(context->mail.date, sizeof context->mail.date, w->top.date);
    copy_text(context->mail.subject, sizeof context->mail.subject, w->top.subject);
    MailSubject subject = mail_subject_command(w->top.subject, strlen(w->top.subject));
    e->command = subject.command;
    e->ack = subject.ack;
    e->port = subject.port;
    e->ok = true;
    w->skip_body = true;
    switch (e->command) {
    case MAIL_CMD_SYNTAX_ERROR:
        // The help text is the whole answer, so no acknowledgement follows it. keep is not
        // touched: a help reply that could not be built is not retried.
        e->ack = false;
        reply_built(context,
                    [](char* b, size_t n) { return snprintf(b, n, "%s", MAIL_HELP_TEXT); });
        return;
    case MAIL_CMD_STATUS_PAGE:
        e->keep = !reply_built(
            context, [](char* b, size_t n) { return status_page_text(b, n, PLANG_ASCII); });
        return;
    case MAIL_CMD_SERVICE_PAGE:
        e->keep = !reply_built(context, service_page);
        return;
    case MAIL_CMD_HIDDEN:
    case MAIL_CMD_PARAMETERS: {
        // Both commands share one listing and differ only in this flag.
        int expert = e->command == MAIL_CMD_HIDDEN ? 1 : 0;
        e->keep = !reply_built(context,
                               [expert](char* b, size_t n) { return params_list(b, n, expert); });
        return;
    }
    case MAIL_CMD_PAGE_COUNTER: {
        int port = e->port;
        e->keep =
            !reply_built(context, [port](char* b, size_t n) { return mail_port_info(b, n, port); });
        return;
    }
    case MAIL_CMD_JOB_HISTORY:
        e->keep = !reply_history(context);
        return;
    case MAIL_CMD_PRINT:
    case MAIL_CMD_PRINT_ATTACHMENT:
        // Tested before start_job, so an oversized mail never claims the port.
        if (over_limit(e)) { // read to its end unprinted and deleted
            e->over_limit = true;
            e->ack = true;
            return;
        }
        if (!start_job(w)) {
            e->keep = true;
            e->ok = false;
            return;
        }
        // The job is ready to take the body, which must now be read.
        w->skip_body = false;
        return;
    case MAIL_CMD_STREAM:
    case MAIL_CMD_STREAM_ATTACHMENT:
        if (over_limit(e)) {
            e->over_limit = true;
            e->ack = true;
            return;
        }
        // No port of this device offers the printer's stream channel: tried again later.
        e->keep = true;
        e->ok = false;
        return;
    case MAIL_CMD_SET_PARAMETERS:
        w->skip_body = false;
        return;
    case MAIL_CMD_UPDATE:
        // Acknowledged whether or not the subject asked for it.
        e->ack = true;
        w->skip_body = false;
        return;
    case MAIL_CMD_REPLY:
        // Suppresses the acknowledgement as well, so two automatic senders cannot keep answering
        // each other.
        e->ack = false;
        return;
    case MAIL_CMD_CLEAN:
        // mail_work_begin does not reset this flag, so it outlasts the current mail.
        context->mail.clean = 1;
        return;
    default:
        return;
    }
}
