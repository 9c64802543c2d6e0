// Inside the POP3 client: processing of one mail.
#pragma once
#include "mail/pop3.h"

struct MailContext;
struct MailConnection;

// Fetches the mail with RETR and carries out its command (mail read to its final "." on
// every path that got the RETR answer); sends the closing reply. 1 when the session can go
// on, 0 when the connection is lost.
int mail_process_one(MailContext* context, Pop3Entry* entry);

// One line of a multi-line answer ("." ended, dot-stuffing removed): 1 with the line in
// `out` (heap, NUL-terminated, the caller releases it), 0 at the final ".", -1 when the
// connection failed or stayed silent past the time limit.
struct Buffer;
int pop3_data_line(MailConnection* connection, Buffer* out);
// Reads and drops the rest of a multi-line answer; false when the connection failed.
bool pop3_data_drain(MailConnection* connection);
