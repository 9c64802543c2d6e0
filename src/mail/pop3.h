// POP3 client: task "EMail" polls the mailbox, reads each mail and carries out the command
// of its subject (replies, printing, parameters, firmware).
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"

struct MailContext;

constexpr int POP3_QUEUE_ENTRIES = 64;          // mails taken in one session
constexpr int32_t POP3_FIRST_POLL_DELAY = 2000; // ticks after the start
constexpr int32_t POP3_REPLY_WAIT = 6000;       // ticks for each line from the server

// One mail of the listing and what its processing found.
struct Pop3Entry {
    int32_t number = 0;
    int32_t size = 0;
    int command = 0;          // MailCommandCode
    bool ack = false;         // an acknowledgement is wanted
    bool keep = false;        // not deleted (tried again at the next poll)
    bool password_ok = false; // no device password, or a matching password line
    bool over_limit = false;  // a print or stream mail larger than nf_pop3_limit
    bool ok = false;          // the command succeeded
    int port = 0;             // logical printer 0..7
};

struct Pop3Queue {
    Pop3Entry entries[POP3_QUEUE_ENTRIES];
    int count = 0;
};

// Allocates the queue and starts task "EMail" (when nf_pop3 is on, a server is set and
// access control is off); false when it does not run.
bool mail_start(MailContext* context);
// Frees the queue; POP3 and SMTP states at least "closed".
void mail_stop(MailContext* context);
void email_task(intptr_t context, intptr_t);
// One session with the mailbox; 1 when it was processed, else 0.
int pop3_session(MailContext* context);
// Asks the running task for a poll now; false when no task runs.
bool pop3_poll_now();

// "APOP <user> <digest>\r\n" for a greeting's timestamp; false (error 9) when the greeting
// has none of at least 8 characters in angle brackets or the line does not fit.
bool pop3_apop_command(const char* greeting, const char* user, const char* password, char* out,
                       size_t capacity);
