// Fuzzes the readers of received mail: header lines (top level and part headers), the boundary
// stack, the body decoder in every encoding, the subject's command words and the password and
// parameter lines. The first input byte picks the body encoding and line end form; the rest is
// a mail whose lines end with LF (a CR before it stays in the line).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mail/mail_command.h"
#include "mail/mime.h"

namespace {

size_t g_written = 0;

void count_bytes(void*, const uint8_t* data, size_t length) {
    // Touch every byte so a read past the decoder's output shows up under ASan.
    for (size_t i = 0; i < length; ++i)
        g_written += data[i] & 1u;
}

int refuse(const char*, const char*) {
    return -3;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    uint8_t flags = data[0];
    ++data;
    --size;
    MimeBoundaries stack;
    MimeHeader top;
    MimeHeader part;
    mime_header_begin(&top);
    MimeBody body;
    mime_body_begin(&body, static_cast<uint8_t>(flags & 3), (flags & 4) != 0, count_bytes, nullptr);
    bool in_header = true;
    size_t start = 0;
    while (start < size) {
        const void* nl = memchr(data + start, '\n', size - start);
        size_t end = nl ? static_cast<size_t>(static_cast<const uint8_t*>(nl) - data) : size;
        const char* line = reinterpret_cast<const char*>(data + start);
        size_t length = end - start;
        if (in_header) {
            if (length == 0) {
                in_header = false;
                mail_subject_command(top.subject, strlen(top.subject));
            } else {
                mime_header_line(&top, &stack, line, length, true);
            }
        } else if (mime_boundary_line(&stack, line, length) != MIME_NOT_BOUNDARY) {
            mime_body_end(&body);
            mime_header_begin(&part);
            mime_body_begin(&body, part.encoding, (flags & 4) != 0, count_bytes, nullptr);
        } else {
            mime_header_line(&part, &stack, line, length, false);
            // Split the line into two pieces where the flags say, to exercise held escapes.
            size_t cut = (flags >> 3) < length ? (flags >> 3) : length;
            mime_body_line(&body, data + start, cut, false);
            mime_body_line(&body, data + start + cut, length - cut, true);
            mail_password_line(line, length, "s3cret");
            mail_parameter_line(line, length, refuse);
        }
        start = end + 1;
    }
    mime_body_end(&body);
    mail_subject_command(reinterpret_cast<const char*>(data), size);
    return 0;
}
