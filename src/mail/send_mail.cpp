// send_mail: the SMTP dialogue of one mail (server, connect, AUTH LOGIN, envelope, DATA,
// message, QUIT) with its failures kept as the context's SMTP error.
#include <cstdio>
#include <cstring>

#include "base/ipv4_text.h"
#include "mail/mail.h"
#include "mail/mail_message.h"
#include "mail/mail_text.h"
#include "net/ipconfig/ipconfig.h"
#include "net/time/time_base.h"
#include "params/params.h"

namespace {

// Takes one mail from the choice of a server to QUIT. The callers' texts and replies are packed
// into buffers and end in send_mail, which connects and hands the open connection to transfer;
// that logs in, settles the sender, runs the envelope and sends the built message. All steps work
// on the same MailContext: its connection, its state and smtp_error, which is written at failures
// and not cleared here. A login failure does not stop the mail, while a refused envelope step
// does.
constexpr Ticks QUIET_DNS_ERROR = 3000;    // no server: an error only after the start-up
constexpr Ticks QUIET_CONNECT_ERROR = 400; // no connection: the same
// A secret of 96 bytes encodes to 128 characters; with CR, LF and NUL that is 131 bytes, just the
// size of the line in auth_step.
constexpr size_t AUTH_TEXT = 129;          // base64 of a user or password, at most 128

// The sender address in two cleaned halves. Both start out empty, and envelope_sender relies on
// that when it tests whether a domain was found.
struct Envelope {
    char local[128] = {};
    char domain[128] = {};
};

const char* text_or_empty(const char* s) {
    return s ? s : "";
}

// The SMTP server record, taken anew for every mail: a changed setting counts at once, and
// the record never points at a parameter text that has since been replaced.
bool choose_server(MailContext* ctx) {
    // The order is the preference: the POP3 server is tried only when the SMTP entry is unset or
    // not a valid host entry.
    const char* names[] = {"nf_smtp_srv", "nf_pop3_srv"};
    for (const char* name : names) {
        HostAddr* host = params_host_addr(name);
        if (!host || !host->name || !host->name[0] || !host_entry_valid(host->name)) continue;
        resolve_host_record(host);
        mail_host_copy(&ctx->smtp, host);
        mail_state_at_least(&ctx->smtp_state, MAIL_DNS_DONE);
        return true;
    }
    return false;
}

// Sends one AUTH LOGIN step; true when the reply has the expected code.
bool auth_step(MailConnection* c, const char* secret, int code) {
    char line[AUTH_TEXT + 2];
    size_t length = strlen(secret);
    if (mail_base64_size(length, 0) > AUTH_TEXT) return false;
    size_t n = mail_base64(reinterpret_cast<const uint8_t*>(secret), length, line, 0);
    // Three bytes, so that the NUL after the line end is copied too.
    memcpy(line + n, "\r\n", 3);
    return mail_command(c, line, nullptr, nullptr) == code;
}

// Logs in with the POP3 or the SMTP account, as nf_smtp_asp3 selects. If the user or the password
// is missing, no AUTH is sent and no error is stored.
void authenticate(MailContext* ctx) {
    bool pop3 = g_params.nf_smtp_asp3 != 0;
    const char* user = text_or_empty(pop3 ? g_params.nf_pop3_user : g_params.nf_smtp_user);
    const char* password = text_or_empty(pop3 ? g_params.nf_pop3_passwd : g_params.nf_smtp_pwd);
    if (!user[0] || !password[0]) return;
    // Servers word their LOGIN challenges differently ("Username:", "User Name"): the 334
    // code is what counts.
    MailConnection* c = &ctx->smtp;
    // The chain stops at the first unexpected code, so the password goes out only after the user
    // name was answered with 334.
    bool ok = mail_command(c, "AUTH LOGIN\r\n", nullptr, nullptr) == 334 &&
              auth_step(c, user, 334) && auth_step(c, password, 235);
    if (!ok) ctx->smtp_error = MAIL_ERR_AUTH; // the mail is still attempted
}

// Cleans the first `length` bytes of a text. The local copy supplies the NUL that
// mail_header_clean needs, because a local part ends at '@' and not at a NUL; more than 255 bytes
// are cut.
void copy_clean(char* out, size_t size, const char* text, size_t length) {
    char piece[256];
    size_t n = length < sizeof piece - 1 ? length : sizeof piece - 1;
    memcpy(piece, text, n);
    piece[n] = '\0';
    mail_header_clean(piece, out, size);
}

Envelope envelope_sender() {
    Envelope e;
    const char* sender = text_or_empty(g_params.nf_smtp_sndr);
    if (sender[0]) {
        const char* at = strchr(sender, '@');
        size_t local = at ? static_cast<size_t>(at - sender) : strlen(sender);
        copy_clean(e.local, sizeof e.local, sender, local);
        if (at) mail_header_clean(at + 1, e.domain, sizeof e.domain);
    } else {
        const char* user = text_or_empty(g_params.nf_pop3_user);
        mail_header_clean(user[0] ? user : text_or_empty(g_params.sys_name), e.local,
                          sizeof e.local);
    }
    // Reached with no sender, with one lacking '@' and with one ending in '@'. The domain is then
    // the SMTP server, the POP3 server or, with neither set, the address of the IP settings.
    if (!e.domain[0]) {
        const char* smtp = text_or_empty(g_params.nf_smtp_srv);
        const char* pop3 = text_or_empty(g_params.nf_pop3_srv);
        if (smtp[0])
            mail_header_clean(smtp, e.domain, sizeof e.domain);
        else if (pop3[0])
            mail_header_clean(pop3, e.domain, sizeof e.domain);
        else
            ipv4_format(ip_settings().address, e.domain, 1);
    }
    return e;
}

// MAIL FROM, RCPT TO, DATA; false with the step's error stored.
bool envelope(MailContext* ctx, const Envelope& from, const char* recipient) {
    // Large enough for both commands: two parts of 127 characters make a MAIL FROM line of 270,
    // and a recipient of 255 an RCPT TO line of 268.
    char line[400];
    snprintf(line, sizeof line, "MAIL FROM: <%s@%s>\r\n", from.local, from.domain);
    if (mail_command(&ctx->smtp, line, nullptr, nullptr) != 250) {
        ctx->smtp_error = MAIL_ERR_FROM;
        return false;
    }
    char to[256];
    mail_header_clean(recipient, to, sizeof to);
    snprintf(line, sizeof line, "RCPT TO: <%s>\r\n", to);
    if (mail_command(&ctx->smtp, line, nullptr, nullptr) != 250) {
        ctx->smtp_error = MAIL_ERR_RCPT;
        return false;
    }
    // DATA is answered with 354, not 250: the server now waits for the message text.
    if (mail_command(&ctx->smtp, "DATA\r\n", nullptr, nullptr) != 354) {
        ctx->smtp_error = MAIL_ERR_DATA;
        return false;
    }
    return true;
}

// Runs everything between connect and QUIT; 1 only when the server has accepted the whole message.
int transfer(MailContext* ctx, const char* recipient, const Buffer* subject, const Buffer* body,
             const char* attachment) {
    authenticate(ctx);
    Envelope from = envelope_sender();
    if (!envelope(ctx, from, recipient)) return 0;
    char date[96];
    time_format(date, sizeof date, clock_ticks(), "%a, %d %b %Y %X %z (%Z)");
    // The parts are filled with pointers into `from`, `date` and the caller's buffers, so these
    // must stay alive until the message is built.
    MailMessageParts parts;
    parts.recipient = recipient;
    parts.local_part = from.local;
    parts.domain = from.domain;
    // The subject is read as a C string and its length field is ignored, so its data must end with
    // a NUL.
    parts.subject = subject && subject->data ? reinterpret_cast<const char*>(subject->data) : "";
    parts.date = date;
    parts.body = body ? body->data : nullptr;
    parts.body_length = body && body->length > 0 ? static_cast<size_t>(body->length) : 0;
    parts.attachment = attachment;
    parts.signature = mail_device_signature(ctx);
    Buffer message;
    if (!mail_message_build(parts, &message)) {
        ctx->smtp_error = MAIL_ERR_MEMORY;
        return 0;
    }
    bool written = mail_write(&ctx->smtp, message.data, static_cast<size_t>(message.length));
    buffer_release(&message);
    // No command is passed here; the call serves to fetch the reply to the message just written.
    if (!written || mail_command(&ctx->smtp, nullptr, nullptr, nullptr) != 250) {
        ctx->smtp_error = MAIL_ERR_SEND;
        return 0;
    }
    ++ctx->mails_sent;
    mail_state_at_least(&ctx->smtp_state, MAIL_WORKING);
    return 1;
}

} // namespace

// Releases the subject buffer on every path, even when there is no recipient, so a caller must not
// use it afterwards. The body stays the caller's. An empty recipient gives 0 without an error.
int send_mail(MailContext* ctx, const char* recipient, Buffer* subject, const Buffer* body,
              const char* attachment) {
    int result = 0;
    if (!recipient || !recipient[0]) {
        // nothing to send to
    } else if (!choose_server(ctx)) {
        if (clock_uptime() > QUIET_DNS_ERROR) ctx->smtp_error = MAIL_ERR_DNS;
    } else if (!mail_connect(&ctx->smtp, g_params.nf_smtp_port, ctx->line)) {
        if (clock_uptime() > QUIET_CONNECT_ERROR) ctx->smtp_error = MAIL_ERR_CONNECT;
    } else {
        ++ctx->sending;
        mail_state_at_least(&ctx->smtp_state, MAIL_TCP_CONNECTED);
        result = transfer(ctx, recipient, subject, body, attachment);
        // QUIT also follows a failed transfer, and `sending` stays raised until it is done.
        mail_quit(&ctx->smtp);
        --ctx->sending;
    }
    if (subject) buffer_release(subject);
    return result;
}

// Copies the subject because send_mail releases the one it gets; the body is only wrapped, not
// copied.
int send_text_mail(MailContext* ctx, const char* recipient, const char* subject, const char* body,
                   size_t body_length) {
    Buffer subject_copy;
    size_t length = strlen(subject);
    if (!buffer_alloc(&subject_copy, static_cast<intptr_t>(length + 1))) return 0;
    memcpy(subject_copy.data, subject, length + 1);
    subject_copy.length = static_cast<intptr_t>(length);
    Buffer text;
    text.data = reinterpret_cast<uint8_t*>(const_cast<char*>(body));
    text.length = static_cast<intptr_t>(body_length);
    return send_mail(ctx, recipient, &subject_copy, &text, nullptr);
}

int mail_reply(MailContext* ctx, const Buffer* body, const char* attachment) {
    Buffer subject;
    // "Re: ", up to 127 cleaned characters and the NUL need 132 bytes.
    if (!buffer_alloc(&subject, 134)) {
        ctx->smtp_error = MAIL_ERR_MEMORY;
        return 0;
    }
    char clean[128];
    mail_header_clean(ctx->mail.subject, clean, sizeof clean);
    int n = snprintf(reinterpret_cast<char*>(subject.data), 134, "Re: %s", clean);
    subject.length = n < 134 ? n : 133;
    return send_mail(ctx, ctx->mail.from, &subject, body, attachment);
}

// Takes a server address offered from outside only while no SMTP server is set; a configured one
// is never replaced, and address 0 is ignored.
void mail_server_offered(uint32_t address) {
    if (address == 0 || (g_params.nf_smtp_srv && *g_params.nf_smtp_srv)) return;
    uint8_t bytes[4];
    memcpy(bytes, &address, 4);
    params_set("nf_smtp_srv", ipv4_text(bytes, 0), 0);
}
