// Multipart/form-data uploads: the Content-Disposition parser and the bounded body reader.
#include "web/upload_multipart.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "codecs/http_message.h"

namespace {

constexpr size_t HEADER_LINE = 512; // longest part header line kept; longer ones are cut
constexpr int MAX_PART_HEADERS = 16;

bool is_space(char c) {
    return c == ' ' || c == '\t';
}

const char* skip_spaces(const char* p) {
    while (is_space(*p))
        ++p;
    return p;
}

// Copies a parameter value at p (quoted with \-escapes, or plain up to ';') into out (cut to
// size); returns where the value ended.
const char* read_value(const char* p, char* out, size_t size) {
    size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 < size) out[n++] = c;
    };
    if (*p == '"') {
        for (++p; *p && *p != '"'; ++p) {
            if (*p == '\\' && p[1]) ++p;
            put(*p);
        }
        if (*p == '"') ++p;
    } else {
        for (; *p && *p != ';'; ++p)
            put(*p);
        while (n > 0 && is_space(out[n - 1]))
            --n;
    }
    out[n] = '\0';
    return p;
}

// The part of a file name after its last folder separator (old browsers send whole paths).
void keep_base_name(char* name) {
    const char* slash = strrchr(name, '/');
    const char* back = strrchr(name, '\\');
    const char* last = slash > back ? slash : back;
    if (last) memmove(name, last + 1, strlen(last + 1) + 1);
}

} // namespace

bool multipart_disposition(const char* value, MultipartPart* part) {
    *part = MultipartPart{};
    const char* p = skip_spaces(value);
    if (strncasecmp(p, "form-data", 9) != 0) return false;
    p = skip_spaces(p + 9);
    bool named = false;
    while (*p == ';') {
        p = skip_spaces(p + 1);
        const char* key = p;
        while (*p && *p != '=' && *p != ';' && !is_space(*p))
            ++p;
        size_t key_length = static_cast<size_t>(p - key);
        p = skip_spaces(p);
        if (*p != '=') continue; // a parameter without a value
        p = skip_spaces(p + 1);
        char text[256];
        p = read_value(p, text, sizeof text);
        if (key_length == 4 && strncasecmp(key, "name", 4) == 0) {
            snprintf(part->name, sizeof part->name, "%.*s", static_cast<int>(sizeof part->name - 1),
                     text);
            named = true;
        } else if (key_length == 8 && strncasecmp(key, "filename", 8) == 0) {
            snprintf(part->filename, sizeof part->filename, "%.*s",
                     static_cast<int>(sizeof part->filename - 1), text);
            keep_base_name(part->filename);
            part->has_filename = 1;
        }
        p = skip_spaces(p);
        while (*p && *p != ';') // junk after a quoted value
            ++p;
    }
    return named && part->name[0] != '\0';
}

int64_t MultipartReader::left() const {
    return m_.body_left();
}

int MultipartReader::get() {
    if (left() <= 0) return -1;
    return stream_get_char(&m_.stream);
}

// One line of the body without its line end (CR LF or LF); longer lines are cut. False when
// the body ended before a line end.
bool MultipartReader::read_line(char* buffer, size_t size) {
    size_t n = 0;
    for (;;) {
        int c = get();
        if (c < 0) {
            buffer[n] = '\0';
            return false;
        }
        if (c == '\n') break;
        if (n + 1 < size) buffer[n++] = static_cast<char>(c);
    }
    if (n > 0 && buffer[n - 1] == '\r') --n;
    buffer[n] = '\0';
    return true;
}

// Header lines up to the empty line; true when a Content-Disposition named the field.
bool MultipartReader::part_headers(MultipartPart* part) {
    *part = MultipartPart{};
    bool named = false;
    char line[HEADER_LINE];
    for (int count = 0;; ++count) {
        if (!read_line(line, sizeof line)) return false;
        if (line[0] == '\0') return named;
        if (count >= MAX_PART_HEADERS) return false;
        if (strncasecmp(line, "Content-Disposition:", 20) == 0 && !named)
            named = multipart_disposition(line + 20, part);
    }
}

bool MultipartReader::first_part(MultipartPart* part) {
    if (m_.boundary[0] == '\0' || m_.boundary[2] == '\0') return false;
    char line[sizeof m_.boundary + 8];
    // A preamble before the first delimiter is allowed and skipped.
    for (;;) {
        if (!read_line(line, sizeof line)) return false;
        size_t n = strlen(line);
        while (n > 0 && is_space(line[n - 1]))
            line[--n] = '\0';
        if (strcmp(line, m_.boundary) == 0) break;
    }
    return part_headers(part);
}

// Consumes bytes up to and including the next "\r\n" + boundary; the bytes before it go to
// keep (cut to size, NUL-terminated) when given.
bool MultipartReader::scan_delimiter(char* keep, size_t size) {
    char delimiter[sizeof m_.boundary + 2];
    size_t m = static_cast<size_t>(snprintf(delimiter, sizeof delimiter, "\r\n%s", m_.boundary));
    std::vector<size_t> fail(m, 0); // longest proper prefix that is also a suffix
    for (size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && delimiter[i] != delimiter[k])
            k = fail[k - 1];
        if (delimiter[i] == delimiter[k]) ++k;
        fail[i] = k;
    }
    size_t seen = 0, stored = 0, k = 0;
    for (;;) {
        int c = get();
        if (c < 0) return false;
        ++seen;
        if (keep && stored + 1 < size) keep[stored++] = static_cast<char>(c);
        while (k > 0 && delimiter[k] != c)
            k = fail[k - 1];
        if (delimiter[k] == c) ++k;
        if (k == m) break;
    }
    if (keep) keep[seen - m < stored ? seen - m : stored] = '\0';
    return true;
}

bool MultipartReader::next_part(MultipartPart* part) {
    if (!delimiter_taken_ && !scan_delimiter(nullptr, 0)) return false;
    delimiter_taken_ = false;
    int first = get();
    int second = get();
    if (first == '-' && second == '-') return false; // the closing delimiter
    if (first == '\r' && second == '\n') return part_headers(part);
    // Transport padding after the boundary, then the line end.
    if (first < 0 || second < 0 || second == '\n') return false;
    char rest[64];
    if (!read_line(rest, sizeof rest)) return false;
    return part_headers(part);
}

bool MultipartReader::field_value(char* buffer, size_t size) {
    if (!scan_delimiter(buffer, size)) return false;
    delimiter_taken_ = true;
    return true;
}

int MultipartReader::read_data(void* destination, size_t n) {
    int64_t room = left();
    if (room <= 0) return 0;
    if (static_cast<int64_t>(n) > room) n = static_cast<size_t>(room);
    return stream_read(&m_.stream, destination, n);
}

bool MultipartReader::closing_delimiter(bool cr_taken) {
    char expected[sizeof m_.boundary + 4];
    snprintf(expected, sizeof expected, "\r\n%s--", m_.boundary);
    bool same = true;
    for (const char* p = expected + (cr_taken ? 1 : 0); *p; ++p)
        if (get() != static_cast<unsigned char>(*p)) same = false;
    while (left() > 0 && get() >= 0) { // the final line end (or anything a client added)
    }
    return same;
}
