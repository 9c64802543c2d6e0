// One mail of the mailbox: RETR, the top-level header, the command, the parts of the body and
// the closing reply.
#include "mail/mail.h"
#include "mail/mail_command.h"
#include "mail/mail_command_work.h"
#include "mail/pop3_internal.h"

#include <cstdio>
#include <cstring>

#include "base/buffer.h"
#include "params/params.h"

namespace {

// What the lines of the body are at the moment.
enum BodyState : int {
    BODY_PREAMBLE,    // before the first boundary of a multipart level (skipped)
    BODY_PART_HEADER, // header lines of a part
    BODY_PART,        // content of a part (handled or skipped)
};

struct Reader {
    MailWork* work = nullptr;
    BodyState state = BODY_PART;
    MimeHeader part;
};

void begin_part(Reader* r) {
    MailWork* w = r->work;
    if (r->part.type == MIME_MULTIPART) { // its own parts follow its first boundary
        r->state = BODY_PREAMBLE;
        return;
    }
    r->state = BODY_PART;
    mail_work_part_begin(w, r->part);
}

void header_done(Reader* r) {
    begin_part(r);
}

// A boundary line of an open level: the current part ends; a new part's header follows, or
// the level is closed (the rest up to an outer boundary is skipped).
void boundary(Reader* r, int match) {
    if (r->state == BODY_PART) mail_work_part_end(r->work);
    if (match == MIME_NEXT_PART) {
        r->state = BODY_PART_HEADER;
        mime_header_begin(&r->part);
    } else {
        r->state = BODY_PREAMBLE;
    }
}

// One piece of a body line: `line_start` on the line's first piece, `complete` on its last.
void body_piece(Reader* r, const char* line, size_t length, bool line_start, bool complete) {
    MailWork* w = r->work;
    // A boundary line is short: only a line that came whole can be one.
    int match = w->boundaries.innermost >= 0 && line_start && complete
                    ? mime_boundary_line(&w->boundaries, line, length)
                    : static_cast<int>(MIME_NOT_BOUNDARY);
    if (match != MIME_NOT_BOUNDARY) {
        boundary(r, match);
        return;
    }
    switch (r->state) {
    case BODY_PREAMBLE:
        return;
    case BODY_PART_HEADER:
        if (!line_start) return; // a header line is kept to its first piece
        if (length == 0 && complete)
            header_done(r);
        else
            mime_header_line(&r->part, &w->boundaries, line, length, false);
        return;
    case BODY_PART:
        mail_work_part_line(w, reinterpret_cast<const uint8_t*>(line), length, complete);
        return;
    }
}

// The top-level header; false when the mail ended or the connection failed inside it
// (`lost` tells which).
bool read_header(MailWork* w, bool* lost) {
    Buffer line;
    int r;
    while ((r = pop3_data_line(&w->context->pop3, &line)) == 1) {
        bool end = line.length == 0;
        if (!end)
            mime_header_line(&w->top, &w->boundaries, reinterpret_cast<const char*>(line.data),
                             static_cast<size_t>(line.length), true);
        buffer_release(&line);
        if (end) return true;
    }
    *lost = r < 0;
    return false;
}

// The body up to the mail's final "."; false when the connection failed.
bool read_body(MailWork* w) {
    Reader reader;
    reader.work = w;
    reader.part = w->top;
    if (w->top.type == MIME_MULTIPART)
        reader.state = BODY_PREAMBLE;
    else
        begin_part(&reader);
    // Body lines come in pieces: a long line of an 8-bit or base64 part loses nothing.
    Buffer piece;
    bool complete = false;
    bool line_start = true;
    int r;
    while ((r = pop3_data_piece(&w->context->pop3, &piece, &complete)) == 1) {
        if (!w->skip_body)
            body_piece(&reader, reinterpret_cast<const char*>(piece.data),
                       static_cast<size_t>(piece.length), line_start, complete);
        buffer_release(&piece);
        line_start = complete;
    }
    if (reader.state == BODY_PART) mail_work_part_end(w);
    return r == 0;
}

void reply_text(MailContext* context, const char* text) {
    Buffer body;
    body.data = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
    body.length = static_cast<intptr_t>(strlen(text));
    mail_reply(context, &body, nullptr);
}

// The closing reply of the mail (the commands that answer with a text have answered).
void closing_reply(MailContext* context, const Pop3Entry* e, const MailWork& w) {
    if (mail_command_needs_password(e->command) && !e->password_ok) {
        reply_text(context, MAIL_PASSWORD_TEXT);
        return;
    }
    if (!e->ack || w.firmware_replied) return;
    char text[1024];
    if (e->command == MAIL_CMD_UPDATE) {
        mail_firmware_text(text, sizeof text, 101); // no firmware reached the flash
    } else if (e->over_limit) {
        int64_t limit = static_cast<int64_t>(g_params.nf_pop3_limit) * 1024;
        mail_size_text(text, sizeof text, e->size, limit);
    } else {
        snprintf(text, sizeof text, "%s", e->ok ? MAIL_DONE_TEXT : MAIL_FAILED_TEXT);
    }
    reply_text(context, text);
}

} // namespace

int mail_process_one(MailContext* context, Pop3Entry* entry) {
    char command[32];
    snprintf(command, sizeof command, "RETR %d\r\n", static_cast<int>(entry->number));
    int r = mail_command(&context->pop3, command, "+OK", nullptr);
    if (r != 0) {
        context->pop3_error = MAIL_ERR_RETR;
        entry->keep = true;
        return r == MAIL_REPLY_OTHER ? 1 : 0;
    }
    MailWork* w = mail_work_begin(context, entry);
    if (!w) { // no memory for the parse: the mail stays for the next poll
        context->pop3_error = MAIL_ERR_MEMORY;
        entry->keep = true;
        return pop3_data_drain(&context->pop3) ? 1 : 0;
    }
    bool lost = false;
    bool whole = read_header(w, &lost);
    if (lost) {
        context->pop3_error = MAIL_ERR_SCAN;
        entry->keep = true;
        mail_work_end(w, false);
        return 0;
    }
    mail_work_execute(w);
    bool read = !whole || read_body(w);
    if (!read) {
        context->pop3_error = MAIL_ERR_SCAN;
        entry->keep = true;
    }
    mail_work_finish(w);
    ++context->mails_fetched;
    mail_state_at_least(&context->pop3_state, MAIL_WORKING);
    if (read) closing_reply(context, entry, *w);
    mail_work_end(w, read);
    return read ? 1 : 0;
}
