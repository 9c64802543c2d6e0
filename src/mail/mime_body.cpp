// Body decoder of the mail parts that are printed, streamed, applied or flashed.
#include "mail/mime.h"

#include "base/base64.h"
#include "base/hex_digit.h"

namespace {

void put(MimeBody* body, const uint8_t* data, size_t length) {
    if (length > 0 && body->write) body->write(body->context, data, length);
}

void put_byte(MimeBody* body, uint8_t byte) {
    put(body, &byte, 1);
}

// A line end held back from the previous line is due now that the part goes on.
void flush_eol(MimeBody* body) {
    if (!body->eol_pending) return;
    body->eol_pending = false;
    static const uint8_t crlf[] = {'\r', '\n'};
    if (body->crlf)
        put(body, crlf, 2);
    else
        put(body, crlf + 1, 1);
}

void base64_bytes(MimeBody* body, const uint8_t* line, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        int v = base64_value(static_cast<char>(line[i]));
        if (v < 0) continue; // line ends, padding and stray characters are skipped
        body->sextets[body->sextet_count++] = static_cast<uint8_t>(v);
        if (body->sextet_count < 4) continue;
        const uint8_t* s = body->sextets;
        uint8_t out[3] = {static_cast<uint8_t>(s[0] << 2 | s[1] >> 4),
                          static_cast<uint8_t>(s[1] << 4 | s[2] >> 2),
                          static_cast<uint8_t>(s[2] << 6 | s[3])};
        put(body, out, 3);
        body->sextet_count = 0;
    }
}

// An escape that turned out not to be one goes out as it came.
void escape_unchanged(MimeBody* body) {
    put(body, body->escape, static_cast<size_t>(body->escape_length));
    body->escape_length = 0;
}

void quoted_printable_bytes(MimeBody* body, const uint8_t* line, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = line[i];
        if (body->escape_length == 0) {
            if (c == '=')
                body->escape[body->escape_length++] = c;
            else
                put_byte(body, c);
            continue;
        }
        if (hex_digit_value(c) < 0) {
            escape_unchanged(body);
            --i; // the byte is handled as an ordinary one
            continue;
        }
        body->escape[body->escape_length++] = c;
        if (body->escape_length == 3) {
            put_byte(body, static_cast<uint8_t>(hex_digit_value(body->escape[1]) << 4 |
                                                hex_digit_value(body->escape[2])));
            body->escape_length = 0;
        }
    }
}

} // namespace

void mime_body_begin(MimeBody* body, uint8_t encoding, bool crlf, MimeWrite write, void* context) {
    *body = MimeBody{};
    body->encoding = encoding;
    body->crlf = crlf;
    body->write = write;
    body->context = context;
}

void mime_body_line(MimeBody* body, const uint8_t* line, size_t length, bool complete) {
    if (body->encoding == MIME_BASE64) {
        base64_bytes(body, line, length);
        return;
    }
    flush_eol(body);
    if (body->encoding != MIME_QUOTED_PRINTABLE) {
        put(body, line, length);
        body->eol_pending = complete;
        return;
    }
    quoted_printable_bytes(body, line, length);
    if (!complete) return;
    if (body->escape_length == 1) {
        body->escape_length = 0; // "=" at the line end: a soft line break
        return;
    }
    if (body->escape_length > 0) escape_unchanged(body);
    body->eol_pending = true;
}

void mime_body_end(MimeBody* body) {
    if (body->escape_length > 0) escape_unchanged(body);
    body->eol_pending = false;
    if (body->encoding != MIME_BASE64 || body->sextet_count < 2) return;
    const uint8_t* s = body->sextets;
    uint8_t out[2] = {static_cast<uint8_t>(s[0] << 2 | s[1] >> 4),
                      static_cast<uint8_t>(s[1] << 4 | s[2] >> 2)};
    put(body, out, body->sextet_count == 2 ? 1 : 2);
    body->sextet_count = 0;
}
