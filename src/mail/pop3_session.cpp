// One POP3 session: login (USER/PASS or APOP), STAT, LIST, the mails of the listing, DELE,
// QUIT.
#include "mail/mail.h"
#include "mail/mail_command.h"
#include "mail/pop3_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/buffer.h"
#include "params/params.h"

namespace {

bool reply_ok(const Buffer& reply) {
    return reply.data && reply.length >= 3 && memcmp(reply.data, "+OK", 3) == 0;
}

// Sends a command that must be answered "+OK"; on refusal stores `error` (when not 0).
bool command_ok(MailContext* context, const char* command, int error) {
    int r = mail_command(&context->pop3, command, "+OK", nullptr);
    if (r == 0) return true;
    if (error) context->pop3_error = error;
    return false;
}

bool server_record(MailContext* context) {
    HostAddr* configured = params_host_addr("nf_pop3_srv");
    if (!configured || !configured->name || !configured->name[0]) return false;
    resolve_host_record(configured);
    if (!configured->ipv6 &&
        !(configured->ipv4[0] | configured->ipv4[1] | configured->ipv4[2] | configured->ipv4[3]))
        return false;
    mail_host_copy(&context->pop3, configured);
    mail_state_at_least(&context->pop3_state, MAIL_DNS_DONE);
    return true;
}

// The greeting, kept for APOP; false when it does not begin with "+OK".
bool read_greeting(MailContext* context, char* greeting, size_t capacity) {
    Buffer line;
    if (!mail_read_line(&context->pop3, &line, POP3_REPLY_WAIT)) return false;
    bool ok = reply_ok(line);
    const char* text = line.data ? reinterpret_cast<const char*>(line.data) : "";
    snprintf(greeting, capacity, "%s", text);
    buffer_release(&line);
    return ok;
}

bool login(MailContext* context, const char* greeting) {
    char line[512];
    const char* user = g_params.nf_pop3_user ? g_params.nf_pop3_user : "";
    if (g_params.nf_pop3_secure == 1) {
        if (!pop3_apop_command(greeting, user, g_params.nf_pop3_passwd, line, sizeof line)) {
            context->pop3_error = MAIL_ERR_APOP_MD5;
            return false;
        }
        return command_ok(context, line, MAIL_ERR_APOP_LOGIN);
    }
    if (snprintf(line, sizeof line, "USER %s\r\n", user) >= static_cast<int>(sizeof line)) {
        context->pop3_error = MAIL_ERR_USER;
        return false;
    }
    if (!command_ok(context, line, MAIL_ERR_USER)) return false;
    const char* password = g_params.nf_pop3_passwd ? g_params.nf_pop3_passwd : "";
    int n = snprintf(line, sizeof line, "PASS %s\r\n", password);
    bool ok = n < static_cast<int>(sizeof line) && command_ok(context, line, MAIL_ERR_PASSWORD);
    if (n >= static_cast<int>(sizeof line)) context->pop3_error = MAIL_ERR_PASSWORD;
    memset(line, 0, sizeof line); // the password does not stay on the stack
    return ok;
}

bool stat(MailContext* context) {
    Buffer reply;
    int r = mail_command(&context->pop3, "STAT\r\n", "+OK", &reply);
    if (r != 0) {
        buffer_release(&reply);
        context->pop3_error = MAIL_ERR_STAT;
        return false;
    }
    int count = 0;
    int size = 0;
    bool ok = sscanf(reinterpret_cast<const char*>(reply.data) + 3, " %d %d", &count, &size) == 2;
    buffer_release(&reply);
    if (!ok) {
        context->pop3_error = MAIL_ERR_SCAN_STAT;
        return false;
    }
    context->mail.message_count = count;
    context->mail.mailbox_size = size;
    return true;
}

// 1 deleted, 0 refused (error 12), -1 the connection is lost.
int dele(MailContext* context, int32_t number) {
    char line[32];
    snprintf(line, sizeof line, "DELE %d\r\n", static_cast<int>(number));
    int r = mail_command(&context->pop3, line, "+OK", nullptr);
    if (r == 0) return 1;
    context->pop3_error = MAIL_ERR_DELE;
    return r == MAIL_REPLY_OTHER ? 0 : -1;
}

// LIST, read to its final "." whatever is taken. Clean mode deletes every listed mail after
// the listing (a DELE inside it would mix two answers); else the first POP3_QUEUE_ENTRIES
// mails are queued. False when the session cannot go on.
bool list(MailContext* context, Pop3Queue* queue, bool clean) {
    if (!command_ok(context, "LIST\r\n", MAIL_ERR_LIST)) return false;
    queue->count = 0;
    bool password_set = g_params.passwd && g_params.passwd[0];
    bool sizes_end = false;
    int highest = 0;
    int listed = 0;
    Buffer line;
    int r;
    while ((r = pop3_data_line(&context->pop3, &line)) == 1) {
        int number = 0;
        int size = 0;
        bool parsed =
            sscanf(reinterpret_cast<const char*>(line.data), "%d %d", &number, &size) == 2;
        buffer_release(&line);
        if (!parsed || number <= 0) continue;
        ++listed;
        if (number > highest) highest = number;
        if (size == 0) sizes_end = true;
        if (clean || sizes_end || queue->count >= POP3_QUEUE_ENTRIES) continue;
        Pop3Entry& e = queue->entries[queue->count++];
        e = Pop3Entry{};
        e.number = number;
        e.size = size;
        e.command = MAIL_CMD_NONE;
        e.password_ok = !password_set;
    }
    if (r < 0) {
        context->pop3_error = MAIL_ERR_LIST;
        return false;
    }
    if (!clean) return true;
    // Message numbers of a session run from 1 to the count; an unlisted one is refused.
    for (int number = 1; number <= highest; ++number)
        if (dele(context, number) < 0) return false;
    context->mails_fetched += listed;
    return true;
}

bool should_delete(const MailContext* context, const Pop3Entry& e) {
    if (context->mail.clean) return true;
    if (mail_command_needs_password(e.command)) return true;
    if (e.over_limit) return true; // never fetched again, whatever nf_pop3_mdel says
    return g_params.nf_pop3_mdel && !e.keep;
}

// The queued mails, one after another while the stop flag is clear.
bool process_queue(MailContext* context, Pop3Queue* queue) {
    for (int i = 0; i < queue->count && !context->stop; ++i) {
        Pop3Entry* e = &queue->entries[i];
        if (!mail_process_one(context, e)) return false;
        if (should_delete(context, *e) && dele(context, e->number) < 0) return false;
    }
    return true;
}

} // namespace

bool pop3_session_steps(MailContext* context, Pop3Queue* queue) {
    char greeting[512];
    if (!read_greeting(context, greeting, sizeof greeting)) return false;
    mail_state_at_least(&context->pop3_state, MAIL_CONTACTED);
    if (!login(context, greeting)) return false;
    mail_state_at_least(&context->pop3_state, MAIL_LOGIN_DONE);
    if (!stat(context)) return false;
    if (context->mail.clean) { // asked for by a mail of the last session
        if (!list(context, queue, true)) return false;
        context->mail.clean = 0;
        mail_state_at_least(&context->pop3_state, MAIL_WORKING);
        return true;
    }
    if (!list(context, queue, false)) return false;
    if (!process_queue(context, queue)) return false;
    mail_state_at_least(&context->pop3_state, MAIL_WORKING);
    if (context->mail.clean) { // asked for by a mail of this session
        if (!list(context, queue, true)) return false;
        context->mail.clean = 0;
    }
    return true;
}

int pop3_data_piece(MailConnection* connection, Buffer* out, bool* complete) {
    bool line_start = !connection->mid_line;
    if (!mail_read_piece(connection, out, POP3_REPLY_WAIT, complete)) return -1;
    if (line_start && out->length >= 1 && out->data[0] == '.') {
        if (out->length == 1 && *complete) {
            buffer_release(out);
            return 0;
        }
        ++out->data; // dot-stuffing
        --out->length;
    }
    return 1;
}

int pop3_data_line(MailConnection* connection, Buffer* out) {
    bool complete = false;
    int r = pop3_data_piece(connection, out, &complete);
    while (r == 1 && !complete) { // the rest of an over-long line is dropped
        Buffer rest;
        int more = pop3_data_piece(connection, &rest, &complete);
        buffer_release(&rest);
        if (more != 1) {
            buffer_release(out);
            *out = Buffer{};
            return -1;
        }
    }
    return r;
}

bool pop3_data_drain(MailConnection* connection) {
    Buffer piece;
    bool complete = false;
    int r;
    while ((r = pop3_data_piece(connection, &piece, &complete)) == 1)
        buffer_release(&piece);
    return r == 0;
}

int pop3_session(MailContext* context) {
    auto* queue = static_cast<Pop3Queue*>(context->pop3_queue);
    if (!queue) return 0;
    if (!server_record(context)) {
        context->pop3_error = MAIL_ERR_DNS;
        return 0;
    }
    if (!mail_connect(&context->pop3, g_params.nf_pop3_port, nullptr)) {
        context->pop3_error = MAIL_ERR_CONNECT;
        mail_quit(&context->pop3);
        return 0;
    }
    mail_state_at_least(&context->pop3_state, MAIL_TCP_CONNECTED);
    bool ok = pop3_session_steps(context, queue);
    mail_quit(&context->pop3);
    return ok ? 1 : 0;
}
