// What a busy server answers from the little it has read of a request.
#include "codecs/http_message.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Comparing the remaining distance keeps memcmp inside the range, even when it is shorter than the
// text sought.
const uint8_t* find(const uint8_t* from, const uint8_t* end, const char* what) {
    auto n = static_cast<ptrdiff_t>(strlen(what));
    for (const uint8_t* p = from; end - p >= n; ++p)
        if (memcmp(p, what, static_cast<size_t>(n)) == 0) return p;
    return nullptr;
}

// Whether a header line of the head (from `head` to `end`) says the body is chunked.
bool chunked(const uint8_t* head, const uint8_t* end) {
    // The leading CR LF ties the match to the start of a line, so the name inside another header's
    // value does not count.
    static const char NAME[] = "\r\nTransfer-Encoding:";
    constexpr size_t NAME_LENGTH = sizeof NAME - 1;
    for (const uint8_t* p = head; end - p >= static_cast<ptrdiff_t>(NAME_LENGTH); ++p) {
        if (strncasecmp(reinterpret_cast<const char*>(p), NAME, NAME_LENGTH) != 0) continue;
        const uint8_t* line_end = find(p + NAME_LENGTH, end, "\r\n");
        // Finds the word anywhere in the value, in any case, so "gzip, chunked" matches too.
        for (const uint8_t* q = p + NAME_LENGTH; line_end && line_end - q >= 7; ++q)
            if (strncasecmp(reinterpret_cast<const char*>(q), "chunked", 7) == 0) return true;
    }
    return false;
}

} // namespace

// The body is formatted first because Content-Length needs its size. Nothing of the request
// affects the answer.
int http_busy_answer(const uint8_t*, size_t, bool, char* out, size_t room) {
    const char* status = http_status_text(HTTP_S_SERVICE_UNAVAILABLE);
    char body[160];
    int body_length = snprintf(body, sizeof body,
                               "<HTML><HEAD><TITLE>%s</TITLE></HEAD><BODY><H1>%s</H1></BODY>"
                               "</HTML>\r\n",
                               status, status);
    int n = snprintf(out, room,
                     "HTTP/1.0 %s\r\nRetry-After: %d\r\nContent-Type: text/html\r\n"
                     "Content-Length: %d\r\nConnection: close\r\n\r\n%s",
                     status, HTTP_BUSY_RETRY_SECONDS, body_length, body);
    // A result equal to room was already cut, as snprintf needs a byte for the NUL; 0 tells the
    // caller there is no whole answer.
    return n > 0 && static_cast<size_t>(n) < room ? n : 0;
}

const uint8_t* http_body_start(const uint8_t* input, size_t n) {
    if (n == 0) return nullptr;
    const uint8_t* end = input + n;
    const uint8_t* head_end = find(input, end, "\r\n\r\n");
    if (!head_end) return nullptr;
    const uint8_t* body = head_end + 4;
    // The range keeps the CR LF of the last header line, which chunked() needs to find that line's
    // end.
    if (!chunked(input, head_end + 2)) return body;
    // The first chunk-size line is not body: for "5\r\nhello" the result points at the "h". Until
    // that line is complete the result is null.
    const uint8_t* size_end = find(body, end, "\r\n");
    return size_end ? size_end + 2 : nullptr;
}
