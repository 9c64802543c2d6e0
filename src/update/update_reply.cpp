// The update task's reply readers: the HTTP status and header end, the FTP PASV port.
#include "update/update_reply.h"

#include <cstring>

namespace {

constexpr size_t kStatusLength = 12; // "HTTP/1.x 200"

bool status_ok(const char* data) {
    return memcmp(data, "HTTP/1.0 200", kStatusLength) == 0 ||
           memcmp(data, "HTTP/1.1 200", kStatusLength) == 0;
}

// Offset just behind the first "\r\n\r\n" in data[0..length), or 0 when there is none.
size_t blank_line_end(const char* data, size_t length) {
    for (size_t i = 0; i + 4 <= length; ++i)
        if (memcmp(data + i, "\r\n\r\n", 4) == 0) return i + 4;
    return 0;
}

// Reads one number of at most three digits (blanks before it allowed) at *p below end.
bool read_byte(const char*& p, const char* end, int* value) {
    while (p < end && *p == ' ')
        ++p;
    int v = 0, digits = 0;
    while (p < end && *p >= '0' && *p <= '9' && digits < 4) {
        v = v * 10 + (*p - '0');
        ++p;
        ++digits;
    }
    if (digits == 0 || digits > 3 || v > 255) return false;
    *value = v;
    return true;
}

} // namespace

int update_http_header(const char* data, size_t length, size_t* body_offset) {
    if (length >= kStatusLength && !status_ok(data)) return UPDATE_HEADER_REFUSED;
    size_t end = blank_line_end(data, length);
    if (end > 0) {
        if (end < kStatusLength) return UPDATE_HEADER_REFUSED; // a blank line before a status
        *body_offset = end;
        return UPDATE_HEADER_DONE;
    }
    return length > UPDATE_HEADER_LIMIT ? UPDATE_HEADER_REFUSED : UPDATE_HEADER_MORE;
}

int update_pasv_port(const char* reply, size_t length) {
    if (!reply || length == 0) return -1;
    const char* end = reply + length;
    const char* p = static_cast<const char*>(memchr(reply, '(', length));
    if (!p) return -1;
    ++p;
    int n[6];
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            if (p >= end || *p != ',') return -1;
            ++p;
        }
        if (!read_byte(p, end, &n[i])) return -1;
    }
    int port = n[4] * 256 + n[5];
    return port > 0 ? port : -1;
}
