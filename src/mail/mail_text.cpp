// Header values made safe, SMTP reply lines and base64 for the mail sender.
#include "mail/mail_text.h"

#include <cstring>

#include "base/base64.h"
#include "base/text_out.h"

// Provides stateless helpers for cleaning header values, reading SMTP reply lines and encoding
// base64. The two base64 functions depend on each other: both must count line breaks alike, or a
// block sized by one would not fit the output of the other.
size_t mail_header_clean(const char* text, char* out, size_t size) {
    return text_single_line(text, out, size);
}

int smtp_reply_code(const char* line, size_t length) {
    if (!line || length < 3) return -1;
    int code = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        code = code * 10 + (line[i] - '0');
    }
    // A fourth character must be a blank or "-", so "2500" has no code while a bare "250" gives
    // 250.
    if (length > 3 && line[3] != ' ' && line[3] != '-') return -1;
    return code;
}

bool smtp_reply_last(const char* line, size_t length) {
    return smtp_reply_code(line, length) < 0 || length == 3 || line[3] != '-';
}

size_t mail_base64_size(size_t length, size_t line) {
    // 100 bytes with 60 characters a line: 34 groups give 136 characters, 2 full lines add 4 for
    // CR LF, and the NUL makes 141.
    size_t chars = (length + 2) / 3 * 4;
    size_t breaks = line ? chars / line : 0;
    return chars + 2 * breaks + 1;
}

size_t mail_base64(const uint8_t* data, size_t length, char* out, size_t line) {
    size_t n = 0;
    size_t in_line = 0;
    auto put = [&](char c) {
        out[n++] = c;
        // A full line gets its break even when nothing follows: 45 bytes give 60 characters and a
        // CR LF, as mail_base64_size counts it.
        if (line && ++in_line == line) {
            out[n++] = '\r';
            out[n++] = '\n';
            in_line = 0;
        }
    };
    for (size_t i = 0; i < length; i += 3) {
        char group[4];
        base64_group(data + i, length - i, group);
        for (char c : group)
            put(c);
    }
    out[n] = '\0';
    return n;
}
