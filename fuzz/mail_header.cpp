// Server reply lines and outgoing mail headers: reply codes of any line, and a message built
// from hostile header values and body never gains a header line or an early end of data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mail/mail_message.h"
#include "mail/mail_text.h"

namespace {

// Splits the input at NUL bytes into up to five texts.
std::string piece(const uint8_t* data, size_t size, int index) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        const void* nul = memchr(data + start, 0, size - start);
        if (!nul) return std::string();
        start = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) + 1;
    }
    const void* nul = memchr(data + start, 0, size - start);
    size_t end = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : size;
    return std::string(reinterpret_cast<const char*>(data + start), end - start);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* line = reinterpret_cast<const char*>(data);
    int code = smtp_reply_code(line, size);
    if (code >= 0 && (code < 0 || code > 999)) abort();
    if (code < 0 && !smtp_reply_last(line, size)) abort();

    std::string recipient = piece(data, size, 0), subject = piece(data, size, 1);
    std::string local = piece(data, size, 2), signature = piece(data, size, 3);
    std::string body = piece(data, size, 4);
    char clean[64];
    size_t n = mail_header_clean(subject.c_str(), clean, sizeof clean);
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(clean[i]) < 0x20) abort();

    MailMessageParts parts;
    parts.recipient = recipient.c_str();
    parts.subject = subject.c_str();
    parts.local_part = local.c_str();
    parts.domain = "example.com";
    parts.signature = signature.c_str();
    parts.body = reinterpret_cast<const uint8_t*>(body.data());
    parts.body_length = body.size();
    parts.attachment = size % 2 ? "a.txt" : nullptr;
    Buffer out;
    if (!mail_message_build(parts, &out)) return 0;
    std::string text(reinterpret_cast<char*>(out.data), static_cast<size_t>(out.length));
    buffer_release(&out);
    // Exactly the four or five headers before the first part's Content-Type.
    size_t headers_end = text.find("\r\nContent-Type:") + 2;
    int lines = 0;
    for (size_t i = 0; i + 1 < headers_end; ++i)
        if (text[i] == '\r' && text[i + 1] == '\n') ++lines;
    if (lines != 4) abort(); // To, From, Subject, MIME-Version (no date given)
    // The data phase ends only at the very end.
    if (text.find("\r\n.\r\n") != text.size() - 5) abort();
    return 0;
}
