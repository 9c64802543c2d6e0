// The parts of a mail's body as the command takes them: decoded bytes to the print job,
// text lines to the password check and the parameter store, an attachment to the firmware
// partition; and the end of the mail.
#include "mail/mail.h"
#include "mail/mail_command.h"
#include "mail/mail_command_work.h"

#include <cstring>

#include "codecs/ber.h"
#include "firmware/firmware.h"
#include "params/params.h"
#include "printing/jobs/jobs.h"
#include "printing/ports/ports.h"
#include "printing/protocols/lpd.h"

namespace {

// Routes the decoded body of one mail to whatever its command works on and settles the outcome.
// mail_work_part_begin picks a sink for a MIME part (print_bytes, line_bytes or firmware_bytes)
// and gives it to the MIME decoder; mail_work_part_line feeds raw lines in and mail_work_part_end
// completes the part. State between calls sits in MailWork, where `failed` makes the print and
// firmware sinks drop later bytes. Calls run begin, lines, end for each part, then
// mail_work_finish for the result and mail_work_end to free the work.
constexpr int FIRMWARE_OPEN_FLAGS = 0x62;

bool is_text(uint8_t type) {
    return type == MIME_TEXT;
}
bool is_attachment(uint8_t type) {
    return type == MIME_APPLICATION || type == MIME_IMAGE;
}

void write_banner(MailWork* w) {
    w->banner_pending = false;
    Buffer banner;
    const MailInProgress& m = w->context->mail;
    const char* name = m.attachment_name[0] ? m.attachment_name : m.subject;
    // Getting no banner page is not a failure: the job goes on without one.
    if (!lpd_banner_page(&banner, g_params.lp[w->entry->port].mode, name, 0, m.from, m.date))
        return;
    if (!job_write(w->job, &banner)) w->failed = true;
}

// The banner waits for the first flush, so a part name stored by mail_work_part_begin can still
// appear on it. mail_work_finish also flushes with nothing buffered, which prints a pending banner
// even if no data came.
void flush_print(MailWork* w) {
    if (!w->job) return;
    if (w->banner_pending) write_banner(w);
    if (w->out.length <= 0) return;
    if (!job_write(w->job, &w->out)) w->failed = true; // the Buffer is consumed either way
    w->out = Buffer{};
}

void print_bytes(void* context, const uint8_t* data, size_t length) {
    auto* w = static_cast<MailWork*>(context);
    while (length > 0 && !w->failed) {
        if (!w->out.base && !buffer_alloc(&w->out, MAIL_PRINT_CHUNK)) {
            w->failed = true;
            return;
        }
        // With a 2048-byte buffer holding 2000 bytes, 100 new ones are split: 48 fill it and flush
        // it, then the next round allocates a fresh buffer for the other 52.
        size_t room = static_cast<size_t>(w->out.size - w->out.length);
        size_t n = length < room ? length : room;
        memcpy(w->out.data + w->out.length, data, n);
        w->out.length += static_cast<intptr_t>(n);
        data += n;
        length -= n;
        if (w->out.length == w->out.size) flush_print(w);
    }
}

int set_parameter(const char* name, const char* value) {
    return params_set(name, value);
}

// One decoded text line of "set parameters" or "update ps".
void text_line(MailWork* w, const char* line, size_t length) {
    Pop3Entry* e = w->entry;
    if (!e->password_ok) {
        // Only one non-blank line is tried as the password; after a mismatch the remaining lines
        // are ignored.
        if (w->password_looked) return;
        size_t i = 0;
        while (i < length && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == length) return; // empty lines before the password line
        w->password_looked = true;
        // The password line returns here and is not parsed as a parameter. With no password
        // configured the result is false.
        e->password_ok = g_params.passwd && mail_password_line(line, length, g_params.passwd);
        return;
    }
    if (e->command != MAIL_CMD_SET_PARAMETERS || w->parameters_ended) return;
    // A negative result ends the parameter list for good, a positive one counts as a parameter
    // set, and zero does neither.
    int r = mail_parameter_line(line, length, set_parameter);
    if (r < 0) w->parameters_ended = true;
    if (r > 0) ++w->parameters_set;
}

void line_bytes(void* context, const uint8_t* data, size_t length) {
    auto* w = static_cast<MailWork*>(context);
    for (size_t i = 0; i < length; ++i) {
        char c = static_cast<char>(data[i]);
        if (c == '\n') {
            if (!w->line_too_long) text_line(w, w->line, w->line_length);
            w->line_length = 0;
            w->line_too_long = false;
        } else if (c != '\r') {
            if (w->line_length < MAIL_LINE_MAX)
                w->line[w->line_length++] = c;
            else
                w->line_too_long = true; // a line too long for a parameter is not one
        }
    }
}

void firmware_bytes(void* context, const uint8_t* data, size_t length) {
    auto* w = static_cast<MailWork*>(context);
    if (w->firmware < 0 || w->failed) return;
    if (partition_write(w->firmware, data, length, 0) < 0) w->failed = true;
}

void firmware_reply(MailWork* w, int code) {
    char text[1024];
    int n = mail_firmware_text(text, sizeof text, code);
    Buffer body;
    body.data = reinterpret_cast<uint8_t*>(text);
    body.length = n;
    mail_reply(w->context, &body, nullptr);
    w->firmware_replied = true;
}

bool open_firmware(MailWork* w) {
    // Set even if the open below fails, so a second attachment neither retries nor sends another
    // reply.
    if (w->firmware_opened) return false; // the first attachment only
    w->firmware_opened = true;
    w->firmware = partition_open(FIRMWARE_OPEN_FLAGS);
    if (w->firmware >= 0) return true;
    w->failed = true;
    firmware_reply(w, 100);
    return false;
}

// The end of the firmware image: checked, handed to the flash task and answered.
void close_firmware(MailWork* w) {
    if (w->firmware < 0) return;
    int handle = w->firmware;
    // Cleared before the reply so that mail_work_finish does not close and answer the same image
    // again.
    w->firmware = -1;
    partition_close(handle);
    // The mode is read only after the close. A write that failed earlier refuses the image
    // whatever the mode says.
    bool accepted = !w->failed && partition_mode() != 0; // the flash task holds it now
    w->entry->ok = accepted;
    firmware_reply(w, accepted ? 0 : 255);
    if (accepted) w->context->stop = 2; // the flash task restarts the device itself
}

} // namespace

bool mail_page_counter(int port, int32_t* count) {
    // prtMarkerLifeCount.1.1
    static const uint8_t OID[] = {0x2b, 6, 1, 2, 1, 43, 10, 2, 1, 4, 1, 1};
    SnmpOid oid;
    oid.length = sizeof OID;
    memcpy(oid.content, OID, sizeof OID);
    SnmpValue value;
    if (port_mib_get(&oid, &value, port) != 0) return false;
    if (value.type != SNMP_T_INTEGER && value.type != SNMP_T_COUNTER) return false;
    *count = static_cast<int32_t>(value.integer);
    return true;
}

void mail_work_part_begin(MailWork* w, const MimeHeader& part) {
    Pop3Entry* e = w->entry;
    // Each early return below leaves this false, so the lines and the end of an unwanted part are
    // ignored.
    w->part_active = false;
    if (w->skip_body) return;
    if (part.name[0]) {
        snprintf(w->context->mail.attachment_name, sizeof w->context->mail.attachment_name, "%s",
                 part.name);
    }
    switch (e->command) {
    case MAIL_CMD_PRINT:
        if (!is_text(part.type)) return;
        mime_body_begin(&w->body, part.encoding, true, print_bytes, w);
        break;
    case MAIL_CMD_PRINT_ATTACHMENT:
        if (!is_attachment(part.type)) return;
        if (part.name[0] && w->job) job_set_name(w->job, part.name);
        mime_body_begin(&w->body, part.encoding, false, print_bytes, w);
        break;
    case MAIL_CMD_SET_PARAMETERS:
    case MAIL_CMD_UPDATE:
        if (is_text(part.type)) {
            if (w->first_text_seen) return; // password and parameters: the first text part
            w->first_text_seen = true;
            mime_body_begin(&w->body, part.encoding, false, line_bytes, w);
            break;
        }
        if (e->command != MAIL_CMD_UPDATE || part.type != MIME_APPLICATION) return;
        // The password must have been accepted from an earlier text part; an image placed before
        // it is skipped without being opened.
        if (!e->password_ok || !open_firmware(w)) return;
        mime_body_begin(&w->body, part.encoding, false, firmware_bytes, w);
        break;
    default:
        return;
    }
    w->part_active = true;
    w->line_length = 0;
    w->line_too_long = false;
}

void mail_work_part_line(MailWork* w, const uint8_t* line, size_t length, bool complete) {
    if (w->part_active) mime_body_line(&w->body, line, length, complete);
}

void mail_work_part_end(MailWork* w) {
    if (!w->part_active) return;
    w->part_active = false;
    mime_body_end(&w->body);
    // A last line without a newline would stay in the buffer, so one is supplied to push it
    // through text_line.
    if (w->body.write == line_bytes && w->line_length > 0)
        line_bytes(w, reinterpret_cast<const uint8_t*>("\n"), 1);
    if (w->body.write == print_bytes && w->entry->command == MAIL_CMD_PRINT) {
        // Ends the page after each printed text part. Attachments share print_bytes but get no
        // extra byte, which would alter their data.
        static const uint8_t FORM_FEED = 0x0c;
        print_bytes(w, &FORM_FEED, 1);
    }
    if (w->body.write == firmware_bytes) close_firmware(w);
}

void mail_work_finish(MailWork* w) {
    Pop3Entry* e = w->entry;
    // Still open only if the mail ended before mail_work_part_end ran for the image.
    if (w->firmware >= 0) close_firmware(w);
    if (w->job) {
        flush_print(w);
        job_end(w->job);
        // Both pointers are cleared so that mail_work_end does not end the job a second time.
        w->job = nullptr;
        w->context->mail.job = nullptr;
        e->ok = !w->failed;
    }
    if (e->command == MAIL_CMD_SET_PARAMETERS && e->password_ok) {
        // An accepted password alone is not success: at least one parameter must have been set,
        // and only then is the restart requested.
        e->ok = w->parameters_set > 0;
        if (w->parameters_set > 0) w->context->stop = 1; // the device restarts with them
    }
}

// After mail_work_finish the job and firmware steps find nothing to do. Without it, an open
// partition is closed here with no reply sent.
void mail_work_end(MailWork* w, bool) {
    if (w->job) {
        buffer_release(&w->out);
        job_end(w->job);
    }
    buffer_release(&w->out);
    if (w->firmware >= 0) {
        partition_close(w->firmware);
    }
    w->context->mail.parse = nullptr;
    w->context->mail.job = nullptr;
    delete w;
}
