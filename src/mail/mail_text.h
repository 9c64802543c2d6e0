// Small text pieces of the mail part: header values made safe, SMTP reply lines, base64.
#pragma once
#include <cstddef>
#include <cstdint>

// Copies `text` into `out` (at most size - 1 characters, NUL-terminated) without CR, LF or any
// other control character, so a value from settings, printers or mail input cannot start a
// header or a recipient of its own. Returns the length.
size_t mail_header_clean(const char* text, char* out, size_t size);
// The reply code of an SMTP reply line ("250 ok", "250-size"), -1 when it has none.
int smtp_reply_code(const char* line, size_t length);
// True for the last line of an SMTP reply (no "-" after the code); a line without a code counts
// as last, so a broken server cannot hold the reader.
bool smtp_reply_last(const char* line, size_t length);
// Base64 of `length` bytes into `out`, a CR LF after every `line` output characters (0: none).
// Returns the length written; `out` needs mail_base64_size(length, line) bytes.
size_t mail_base64(const uint8_t* data, size_t length, char* out, size_t line);
size_t mail_base64_size(size_t length, size_t line);
