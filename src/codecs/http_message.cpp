// Request-line and header parser of HttpMessage, the switch to TLS, and its Content-Length,
// chunked and multipart body readers.
#include "codecs/http_message.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {
constexpr int32_t CHUNKED_BODY_LENGTH = 1000000;

void copy_text(char* to, size_t size, const char* from) {
    size_t n = std::min(strlen(from), size - 1);
    memcpy(to, from, n);
    to[n] = '\0';
}

// Decimal number in 0..INT32_MAX, optionally with a leading '-' when `allow_sign`; false on
// anything else (empty, junk, overflow).
bool parse_int32(const char* text, bool allow_sign, int32_t* out) {
    bool negative = allow_sign && *text == '-';
    if (negative) text++;
    if (*text == '\0') return false;
    int64_t value = 0;
    for (; *text; text++) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + (*text - '0');
        if (value > INT32_MAX) return false;
    }
    *out = static_cast<int32_t>(negative ? -value : value);
    return true;
}

// Where the path of a request target starts: after the first '/' of its host part (which
// follows a "//" when there is one); null when there is no '/'. `host` gets the host part.
const char* target_path(const char* target, const char** host) {
    const char* slashes = strstr(target, "//");
    *host = slashes ? slashes + 2 : target;
    const char* slash = strchr(*host, '/');
    return slash ? slash + 1 : nullptr;
}

// Sends an answer without a body; false when it could not be sent (the Stream is ended then).
bool send_empty_answer(HttpMessage& m, int status, bool close) {
    m.write_status_line(status);
    if (close) m.write_header(HTTP_H_CONNECTION, HTTP_T_CLOSE);
    m.write_header(HTTP_H_CONTENT_LENGTH, 0);
    m.end_headers();
    if (stream_send_tmpfile(&m.stream, 0) >= 0) return true;
    m.stream.ended = 1;
    return false;
}
} // namespace

int32_t http_parse_length(const char* text) {
    int32_t value = -1;
    return parse_int32(text, false, &value) ? value : -1;
}

HttpMessage::HttpMessage() {
    stream.crlf_only = 1;
    reset();
}

HttpMessage::~HttpMessage() {
    stream_destroy(&stream);
    buffer_release(&stream.chunk);
}

int HttpMessage::on_request_uri(int, const char*) {
    return 1;
}

int HttpMessage::check_credential(const char*) {
    return 0;
}

void HttpMessage::reset() {
    content_type = HTTP_T_NONE;
    transfer_coding = HTTP_T_NONE;
    content_length = -1;
    first_chunk = 1;
    body_start = 0;
    chunk_left = 0;
    body_read = 0;
    response_status = HTTP_S_OK;
    auth_ok = 0;
    auth_given = 0;
    bad_request = 0;
    body_ended = 0;
    body_whole = 0;
    part_found = 0;
    expect_continue = 0;
    upgrade = HTTP_T_NONE;
    boundary[0] = '\0'; // a later request of the connection is no multipart body by it
    job_name[0] = job_user[0] = job_machine[0] = '\0';
    job_pages = 0;
}

int HttpMessage::read_token() {
    char token[64];
    return read_token(token, sizeof token);
}

int HttpMessage::read_token(char* text, size_t size) {
    text[0] = '\0';
    // Read at a line's start: an empty line ends the headers whatever follows it (a blank
    // after it is body, not a folded header line).
    int first = stream_peek_char(&stream);
    if (first == '\r' || (first == '\n' && !stream.crlf_only)) return HTTP_END_OF_HEADERS;
    if (!stream_read_token(&stream, text, size, 0)) return HTTP_END_OF_HEADERS;
    return http_name_lookup(text);
}

// Reads the request target and hands its path to on_request_uri; 1 to go on with the headers.
int HttpMessage::request_target(const char* default_path) {
    char target[127];
    if (!stream_read_host_token(&stream, target, sizeof target, 0)) return 0;
    const char* host = nullptr;
    const char* path = target_path(target, &host);
    if ((!path || !*path) && default_path) path = default_path;
    switch (method) {
    case HTTP_GET:
    case HTTP_POST:
        return path && on_request_uri(method, path);
    case HTTP_OPTIONS:
        if (path) return on_request_uri(method, path);
        return host[0] == '*';
    default:
        return 0; // a header name in method position
    }
}

// Reads the value of one header this layer keeps; the caller skips the rest of the line.
void HttpMessage::read_header(int name) {
    char value[128];
    switch (name) {
    case HTTP_H_CONTENT_LENGTH: {
        // The whole value must be one number that fits; anything else is a bad request.
        if (!stream_read_word(&stream, value, sizeof value, 1)) {
            bad_request = 1;
            return;
        }
        int32_t length = http_parse_length(value);
        if (length < 0 || (content_length >= 0 && length != content_length))
            bad_request = 1;
        else
            content_length = length;
        return;
    }
    case HTTP_H_CONTENT_TYPE:
        if (!stream_read_token(&stream, value, sizeof value, 0)) return;
        content_type = http_token_lookup(&g_http_tokens, value);
        if (content_type == HTTP_T_MULTIPART || content_type == HTTP_T_MULTIPART_FORM_DATA) {
            content_type = HTTP_T_MULTIPART;
            boundary[0] = boundary[1] = '-';
            boundary[2] = '\0';
            if (stream_skip_past(&stream, '='))
                stream_read_word(&stream, boundary + 2, sizeof boundary - 2, 0);
        }
        return;
    case HTTP_H_AUTHORIZATION:
        if (stream_read_token(&stream, value, sizeof value, 0) &&
            http_token_lookup(&g_http_tokens, value) == HTTP_T_BASIC &&
            stream_read_word(&stream, value, sizeof value, 0)) {
            auth_given = 1;
            auth_ok = static_cast<uint8_t>(check_credential(value) ? 1 : 0);
        }
        return;
    case HTTP_H_EXPECT:
        if (stream_read_token(&stream, value, sizeof value, 0) &&
            strcasecmp(value, "100-continue") == 0)
            expect_continue = 1;
        return;
    case HTTP_H_TRANSFER_ENCODING:
        if (stream_read_token(&stream, value, sizeof value, 0))
            transfer_coding = http_token_lookup(&g_http_tokens, value);
        return;
    case HTTP_H_UPGRADE:
        if (stream_read_token(&stream, value, sizeof value, 0)) {
            upgrade = http_token_lookup(&g_http_tokens, value);
            if (upgrade == HTTP_T_TLS_1_0 || upgrade == HTTP_T_TLS_1_1) upgrade = HTTP_T_TLS_1_2;
        }
        return;
    case HTTP_H_QEV_JOBNAME:
    case HTTP_H_QEV_USER:
    case HTTP_H_QEV_MACHINE: {
        stream_read_value(&stream, value, sizeof value);
        char* field = name == HTTP_H_QEV_JOBNAME ? job_name
                      : name == HTTP_H_QEV_USER  ? job_user
                                                 : job_machine;
        copy_text(field, sizeof job_name, value);
        return;
    }
    case HTTP_H_HOST:
        if (!stream_read_word(&stream, host, sizeof host, 1)) host[0] = '\0';
        return;
    case HTTP_H_USER_AGENT:
        from_browser =
            stream_read_word(&stream, value, sizeof value, 1) && strncmp(value, "Mozilla/", 8) == 0;
        return;
    case HTTP_H_QEV_PAGES:
        if (stream_read_token(&stream, value, sizeof value, 0)) {
            int32_t pages = 0;
            if (parse_int32(value, true, &pages)) job_pages = pages;
        }
        return;
    default:
        return; // ignored, the rest of the line is skipped
    }
}

int HttpMessage::parse_request(const char* default_path) {
    method = read_token();
    if (method > HTTP_H_QEV_PAGES) return HTTP_PARSE_STOPPED;
    referer[0] = origin[0] = cors_origin[0] = host[0] = fetch_site[0] = '\0';
    from_browser = 0;
    if (!request_target(default_path)) return HTTP_PARSE_STOPPED;
    stream_skip_line(&stream, 0); // the HTTP version is not checked
    for (;;) {
        char token[64];
        int name = read_token(token, sizeof token);
        if (name == HTTP_END_OF_HEADERS) break;
        if (name == HTTP_UNKNOWN_NAME && strcasecmp(token, "Sec-Fetch-Site") == 0) {
            if (!stream_read_token(&stream, fetch_site, sizeof fetch_site, 0)) fetch_site[0] = '\0';
            stream_skip_line(&stream, 1);
            continue;
        }
        if (name == HTTP_H_REFERER || name == HTTP_H_ORIGIN) {
            char colon[8];
            stream_read_word(&stream, colon, sizeof colon, 0);
            char* field = name == HTTP_H_REFERER ? referer : origin;
            if (!stream_read_line(&stream, field, sizeof referer, 1)) field[0] = '\0';
            continue; // the line is complete
        }
        read_header(name);
        stream_skip_line(&stream, 1);
    }
    stream_skip_line(&stream, 0); // the empty line
    body_start = stream.consumed;
    if (method == HTTP_OPTIONS && upgrade >= HTTP_T_TLS_1_0 && upgrade <= HTTP_T_TLS_1_2)
        return switch_to_tls();
    return bad_request ? HTTP_PARSE_BAD : HTTP_PARSE_DONE;
}

// Answers an OPTIONS request for TLS with "101 Switching Protocols", starts TLS on the Stream,
// answers the OPTIONS request itself through it (the client waits for that answer before it
// sends anything more) and parses the next request. A connection that already runs TLS is
// refused with 400: a second handshake inside the first would let a client stack sessions.
// When TLS cannot start the Stream is ended, so the caller sends nothing more.
int HttpMessage::switch_to_tls() {
    if (stream.tls) {
        send_empty_answer(*this, HTTP_S_BAD_REQUEST, true);
        stream.ended = 1;
        return HTTP_PARSE_STOPPED;
    }
    write_status_line(HTTP_S_SWITCHING_PROTOCOLS);
    write_header(HTTP_H_CONNECTION, HTTP_T_UPGRADE);
    write_header(HTTP_H_UPGRADE, HTTP_T_TLS_1_2);
    end_headers();
    if (stream_send_tmpfile(&stream, 0) < 0 || !upgrade_ssl23_alt(&stream, 0)) {
        stream.ended = 1;
        return HTTP_PARSE_STOPPED;
    }
    // Bytes read ahead of the handshake were plain text of this request, not TLS records.
    buffer_release(&stream.chunk);
    stream.chunk = Buffer{};
    if (!send_empty_answer(*this, HTTP_S_OK, false)) return HTTP_PARSE_STOPPED;
    reset();
    return parse_request();
}

// Reads the next chunk-size line; 1 with chunk_left > 0, 0 at the end of the body (the last
// chunk, a missing CR LF after chunk data, a size that is no number or does not fit).
int HttpMessage::next_chunk() {
    if (body_ended || stream.ended) return 0;
    body_ended = 1; // until this chunk header proves sound
    if (!first_chunk) {
        if (stream_get_char(&stream) != '\r' || stream_get_char(&stream) != '\n') return 0;
    }
    first_chunk = 0;
    int64_t size = 0;
    int digits = 0;
    for (;;) {
        int c = stream_peek_char(&stream);
        int d = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (d < 0) break;
        stream_get_char(&stream);
        size = size * 16 + d;
        if (size > INT32_MAX) return 0;
        digits++;
    }
    if (digits == 0) return 0;
    if (!stream_skip_line(&stream, 0)) return 0; // chunk extensions are ignored
    chunk_left = static_cast<int32_t>(size);
    if (size > 0) {
        body_ended = 0;
        return 1;
    }
    // The last chunk: skip the trailer lines and the empty line; the input ends here.
    body_whole = 1;
    char line[2];
    while (stream_read_line(&stream, line, sizeof line, 0) && line[0] != '\0') {
    }
    stream.ended = 1;
    return 0;
}

int HttpMessage::peek_chunk(Buffer* out) {
    if (chunk_left <= 0 && !next_chunk()) return 0;
    if (!stream_peek(&stream, out, 0)) return 0;
    out->length = std::min<intptr_t>(out->length, chunk_left);
    return 1;
}

// What Content-Length announced, less what was read since the headers; 0 without
// Content-Length (no body was announced).
int32_t HttpMessage::body_left() const {
    if (content_length <= 0) return 0;
    int64_t left = content_length - (stream.consumed - body_start);
    return left > 0 ? static_cast<int32_t>(left) : 0;
}

// A client that sent "Expect: 100-continue" holds its body back until told to go on (or
// until its own wait runs out): the interim answer goes out when the body is first wanted.
void HttpMessage::answer_continue() {
    if (!expect_continue) return;
    expect_continue = 0;
    static const char CONTINUE[] = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_write(&stream, CONTINUE, sizeof CONTINUE - 1);
}

int HttpMessage::peek_multipart(Buffer* out, int take) {
    answer_continue();
    if (!part_found && body_read <= 0) {
        // The first boundary line, then the part's header lines up to the empty line.
        if (!stream_skip_to(&stream, boundary)) return 0;
        stream_skip_line(&stream, 0);
        char line[2];
        do {
            if (!stream_read_line(&stream, line, sizeof line, 0)) return 0;
        } while (line[0] != '\0');
        part_found = 1;
    }
    int32_t left = body_left();
    if (left <= 0 || !stream_peek(&stream, out, 0)) return 0;
    if (out->length > left)
        out->length = left; // a view cut at the announced end
    else if (take)
        stream_peek(&stream, out, 1);
    return 1;
}

int HttpMessage::peek_body(Buffer* out, int take) {
    answer_continue();
    if (content_type == HTTP_T_MULTIPART) return peek_multipart(out, take);
    if (transfer_coding == HTTP_T_CHUNKED) return peek_chunk(out);
    return stream_peek(&stream, out, take);
}

int HttpMessage::read_body(void* destination, size_t n) {
    answer_continue();
    auto* to = static_cast<uint8_t*>(destination);
    if (content_type != HTTP_T_MULTIPART && transfer_coding == HTTP_T_CHUNKED) {
        size_t got = 0;
        while (got < n) {
            if (chunk_left <= 0 && !next_chunk()) break;
            size_t want = std::min(n - got, static_cast<size_t>(chunk_left));
            int k = stream_read(&stream, to + got, want);
            if (k <= 0) break;
            got += static_cast<size_t>(k);
            chunk_left -= k;
            body_read += k;
        }
        return static_cast<int>(got);
    }
    if (content_type != HTTP_T_MULTIPART) {
        if (body_read >= content_length) return 0;
        n = std::min(n, static_cast<size_t>(content_length - body_read));
    } else {
        n = std::min(n, static_cast<size_t>(body_left()));
        if (n == 0) return 0;
    }
    int k = stream_read(&stream, to, n);
    if (k > 0) body_read += k;
    return k;
}

int32_t HttpMessage::body_length() const {
    if (content_type == HTTP_T_MULTIPART) {
        if (content_length <= 0) return -1;
        return body_left() - static_cast<int32_t>(strlen(boundary) + 6);
    }
    if (transfer_coding == HTTP_T_CHUNKED) return CHUNKED_BODY_LENGTH;
    return content_length;
}
