// The printer status mail: on a change of a printer port's status word in bits a recipient
// watches, that recipient gets the port's new status.
#pragma once
#include <cstddef>
#include <cstdint>

// Shortest time between two status mails of one port (ticks): a flapping printer's changes
// are gathered into the next mail instead of one mail each.
constexpr int32_t STATUS_MAIL_INTERVAL = 500;

constexpr int STATUS_MAIL_STACK = 2048; // stack argument of task "mail"

// Whether a recipient whose switch is on watches one of the changed bits of the port.
bool status_mail_wanted(int port, uint16_t changed);
// The printer status listener: a change that a recipient watches starts task "mail" (port, new
// word) unless one runs; the running task mails every later change itself, so a flapping
// printer cannot fill the task table.
void status_mail_changed(int port, uint16_t before, uint16_t status);
// Entry of task "mail" (port index, new status word). Mails that change, then every further
// change of any port that came while it ran; ends when nothing is left.
void status_mail_task(intptr_t port, intptr_t status);
// Subject and body of recipient k's (1 or 2) mail for `port` at `status`, written into
// `block` (subject first, NUL-terminated, then the body); false when the recipient does not
// get a mail for this change. `body`/`body_length` locate the body within the block.
bool status_mail_compose(int k, int port, uint16_t last, uint16_t status, char* block, size_t size,
                         const char** body, size_t* body_length);
// Mails port's new status to the recipients that want it and records it as mailed.
void status_mail_port(int port, uint16_t status);
