// The message text of an outgoing mail: headers, text part, optional base64 attachment and
// the end of the DATA phase, built in one block sized for exactly what it holds.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/buffer.h"

struct MailMessageParts {
    const char* recipient = "";
    const char* local_part = ""; // display name and envelope local part
    const char* domain = "";
    const char* subject = "";
    const char* date = ""; // empty: no Date line
    const uint8_t* body = nullptr;
    size_t body_length = 0;
    const char* attachment = nullptr; // name, or null for a plain text mail
    const char* signature = "";       // empty or " ": none
};

// The fixed MIME boundary of every mail with an attachment.
extern const char MAIL_BOUNDARY[];

// Builds the message into a heap block (`out` owns it; length = message bytes). Header values
// lose their control characters; text lines get CR LF ends and a leading "." doubled. False
// when short of memory.
bool mail_message_build(const MailMessageParts& parts, Buffer* out);
