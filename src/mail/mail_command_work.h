// The work on one received mail: its command, the parts of its body handed to the command
// (print job, parameter lines, firmware image) and their end.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "mail/mime.h"
#include "mail/pop3.h"

struct MailContext;
struct PrintJob;

constexpr size_t MAIL_TEXT_SIZE = 32000; // replies built from a page or listing
constexpr size_t MAIL_PRINT_CHUNK = 2048;
constexpr size_t MAIL_LINE_MAX = 255; // body lines of text commands

struct MailWork {
    MailContext* context = nullptr;
    Pop3Entry* entry = nullptr;
    MimeBoundaries boundaries;
    MimeHeader top;
    MimeBody body;
    bool skip_body = false;   // the command needs no body (or was refused)
    bool part_active = false; // the current part goes to the command
    bool failed = false;      // a step of the command failed
    // Print job
    PrintJob* job = nullptr;
    bool banner_pending = false;
    Buffer out; // decoded bytes not yet written to the job
    // Text lines (password line, parameter lines)
    char line[MAIL_LINE_MAX + 1] = {};
    size_t line_length = 0;
    bool line_too_long = false;
    bool first_text_seen = false; // the password line is looked for in the first text part only
    bool password_looked = false;
    bool parameters_ended = false;
    int parameters_set = 0;
    // Firmware image
    int firmware = -1; // partition handle while open
    bool firmware_opened = false;
    bool firmware_replied = false;
};

MailWork* mail_work_begin(MailContext* context, Pop3Entry* entry);
// After the top-level header: the subject's command is read and carried out as far as it
// needs no body.
void mail_work_execute(MailWork* w);
void mail_work_part_begin(MailWork* w, const MimeHeader& part);
// One piece of a body line; `complete` on the line's last piece.
void mail_work_part_line(MailWork* w, const uint8_t* line, size_t length, bool complete);
void mail_work_part_end(MailWork* w);
// The end of the mail: the print job is ended, the firmware image closed and answered.
void mail_work_finish(MailWork* w);
// Frees the work (a print job not ended is handed back).
void mail_work_end(MailWork* w, bool complete);

// The page counter text of the port of logical printer `printer`; the length.
int mail_port_info(char* buffer, size_t capacity, int printer);
// The printer's page counter through the port's SNMP channel; false when it has none.
bool mail_page_counter(int port, int32_t* count);
