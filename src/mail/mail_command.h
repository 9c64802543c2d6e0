// Mail commands: the command words of a mail's subject, the password line of a body, the
// parameter lines of "set parameters" and the fixed reply texts.
#pragma once
#include <cstddef>
#include <cstdint>

// Command codes of a mail (what its subject asks for).
enum MailCommandCode : int {
    MAIL_CMD_SYNTAX_ERROR = 0,
    MAIL_CMD_STATUS_PAGE = 7,
    MAIL_CMD_SERVICE_PAGE = 8,
    MAIL_CMD_PRINT = 9,
    MAIL_CMD_PRINT_ATTACHMENT = 10,
    MAIL_CMD_STREAM = 11,
    MAIL_CMD_STREAM_ATTACHMENT = 12,
    MAIL_CMD_HIDDEN = 13,
    MAIL_CMD_PARAMETERS = 14,
    MAIL_CMD_JOB_HISTORY = 15,
    MAIL_CMD_PAGE_COUNTER = 16,
    MAIL_CMD_SET_PARAMETERS = 17,
    MAIL_CMD_UPDATE = 18,
    MAIL_CMD_REPLY = 19, // the mail is a reply: ignored
    MAIL_CMD_CLEAN = 20,
    MAIL_CMD_NONE = 23, // not yet read
};

// What the subject says beside the command.
struct MailSubject {
    int command = MAIL_CMD_SYNTAX_ERROR;
    bool ack = false; // an acknowledgement is wanted
    int port = 0;     // logical printer 0..7 (lp1..lp8)
};

// Parses the subject's command words (letter case ignored).
MailSubject mail_subject_command(const char* subject, size_t length);

// Commands whose body must pass the password line first.
inline bool mail_command_needs_password(int command) {
    return command == MAIL_CMD_SET_PARAMETERS || command == MAIL_CMD_UPDATE;
}

// Whether a body line is "password:" and the device password (blanks before the word and
// trailing blanks or tabs ignored); compared in constant time over the longer of the two.
bool mail_password_line(const char* line, size_t length, const char* password);

// One body line of "set parameters": lines of more than 4 characters "name=value" (the name
// ends at the first "=", blank or tab; blanks and tabs around the value trimmed) go to the
// parameter store. Returns 1 when a parameter was stored, 0 when the line was not one or was
// refused, -1 when the line ends the parameter lines (it begins with "-" or ".").
using MailParamSetter = int (*)(const char* name, const char* value);
int mail_parameter_line(const char* line, size_t length, MailParamSetter setter);

// ---- Reply texts --------------------------------------------------------------------------
extern const char MAIL_HELP_TEXT[];
extern const char MAIL_PASSWORD_TEXT[];
extern const char MAIL_DONE_TEXT[];
extern const char MAIL_FAILED_TEXT[];
// "Mail size of ... exceeded your limit ..." for a mail of `size` bytes over `limit` bytes.
int mail_size_text(char* buffer, size_t capacity, int64_t size, int64_t limit);
// The firmware update reply for an error code (0 success; 13, 100, 101, 255, other).
int mail_firmware_text(char* buffer, size_t capacity, int code);
