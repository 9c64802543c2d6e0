// Inside the POP3 client: processing of one mail.
#pragma once
#include "mail/pop3.h"

struct MailContext;
struct MailConnection;

// The session on an open connection: greeting, login, STAT, LIST, the queued mails (while the
// stop flag is clear) and the cleaning; false when it cannot go on.
bool pop3_session_steps(MailContext* context, Pop3Queue* queue);

// Fetches the mail with RETR and carries out its command (mail read to its final "." on
// every path that got the RETR answer); sends the closing reply. 1 when the session can go
// on, 0 when the connection is lost.
int mail_process_one(MailContext* context, Pop3Entry* entry);

// One line of a multi-line answer ("." ended, dot-stuffing removed): 1 with the line in
// `out` (heap, NUL-terminated, the caller releases it), 0 at the final ".", -1 when the
// connection failed or stayed silent past the time limit.
struct Buffer;
int pop3_data_line(MailConnection* connection, Buffer* out);
// The same in pieces (mail_read_piece): a line longer than the receive buffer comes in
// several, `complete` set on its last one; the dot-stuffing is removed at the line's start.
int pop3_data_piece(MailConnection* connection, Buffer* out, bool* complete);
// Reads and drops the rest of a multi-line answer; false when the connection failed.
bool pop3_data_drain(MailConnection* connection);
