// The IPP servers: task "ippd" on port 631 (one request per connection) and the entry for
// IPP requests that the web server received on its "ipp/..." paths.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <sys/socket.h>

#include "io/dispatcher.h"
#include "io/tls_session.h"
#include "params/params.h"
#include "printing/ipp/ipp.h"

namespace {

constexpr int PEEK_TRIES = 8;
constexpr int32_t PEEK_GAP = 25;        // ticks between the first-byte tries
constexpr uint8_t TLS_HANDSHAKE = 0x16; // first byte of a TLS client hello
constexpr int32_t DRAIN_TIMEOUT = 200;  // ticks to wait for the rest of a refused body

// The path's kind and number: "ipp", "ipp/print", "ipp/lpN" and "ipp/lpN/jobM".
bool match_path(IppConnection& c, const char* path) {
    while (*path == '/')
        ++path;
    if (strcasecmp(path, "ipp") == 0 || strcasecmp(path, "ipp/") == 0 ||
        strcasecmp(path, "ipp/print") == 0) {
        c.path_kind = IPP_PATH_PRINTER;
        c.path_number = 0;
        return true;
    }
    if (strncasecmp(path, "ipp", 3) != 0) return false;
    int printer = ipp_printer_of_path(path + 3);
    if (printer >= 0) {
        c.path_kind = IPP_PATH_PRINTER;
        c.path_number = printer;
        return true;
    }
    uint32_t id = 0;
    if (ipp_parse_job_path(path, &printer, &id)) {
        c.path_kind = IPP_PATH_JOB;
        c.path_number = static_cast<int32_t>(id);
        return true;
    }
    return false;
}

// Reads what is left of a body the operation did not take, so that the close after the
// answer does not reset the connection under the client.
void drain_body(HttpMessage& m) {
    m.stream.read_timeout = DRAIN_TIMEOUT;
    char piece[1024];
    while (!m.stream.ended && m.read_body(piece, sizeof piece) > 0) {
    }
}

// The connection's first byte, looked at without taking it: a TLS handshake must reach the
// TLS layer whole. -1 when the client sends nothing in time or has gone.
int first_byte(IppConnection& c) {
    Socket* s = c.stream.socket;
    for (int i = 0; i < PEEK_TRIES; ++i) {
        uint8_t b = 0;
        ssize_t n = sock_peek(s, &b, 1);
        if (n == 1) return b;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return -1;
        uint32_t ev = sock_wait(s, 0, 0, PEEK_GAP);
        if (ev != TCP_OK && !(ev & EV_TIMEOUT)) return -1;
    }
    return -1;
}

void serve_body(IppConnection& c) {
    HttpMessage& m = *c.msg;
    // Every IPP client says application/ipp; a browser cannot send that to another site
    // unasked, so a page of another site cannot hand over an operation in another type.
    if (m.response_status == HTTP_S_OK && m.content_type != HTTP_T_APPLICATION_IPP) {
        m.response_status = HTTP_S_BAD_REQUEST;
        drain_body(m);
    }
    if (m.response_status == HTTP_S_OK) {
        c.access = static_cast<uint8_t>(net_sender_admitted(m.stream.socket));
        ipp_dispatch(c);
        drain_body(m);
    }
    ipp_send_response(c);
}

} // namespace

IppConnection::IppConnection() = default;

IppConnection::~IppConnection() {
    ipp_subscriptions_release(*this);
    free(out);
}

int IppConnection::on_request_uri(int method_id, const char* path) {
    if (method_id != HTTP_POST && method_id != HTTP_OPTIONS) {
        response_status = HTTP_S_METHOD_NOT_ALLOWED;
        return 0;
    }
    if (!match_path(*this, path)) {
        response_status = HTTP_S_NOT_FOUND;
        return 0;
    }
    response_status = HTTP_S_OK;
    return 1;
}

void ipp_serve(IppConnection& c) {
    c.response_status = HTTP_S_NOT_FOUND;
    int parsed = c.parse_request("ipp/lp1");
    stream_body_begin(&c.stream);
    if (parsed == HTTP_PARSE_BAD) c.response_status = HTTP_S_BAD_REQUEST;
    // A method the layer does not know stops before the path: answered like a GET.
    if (parsed == HTTP_PARSE_STOPPED && c.method > HTTP_OPTIONS)
        c.response_status = HTTP_S_METHOD_NOT_ALLOWED;
    if (c.stream.ended && c.stream.end_reason != IO_CLOSED) return;
    serve_body(c);
}

void ippd_task(intptr_t socket_arg, intptr_t) {
    auto* socket = reinterpret_cast<Socket*>(socket_arg);
    auto* c = new (std::nothrow) IppConnection;
    if (!stream_session_start(c ? &c->stream : nullptr, socket)) return;
    int first = first_byte(*c);
    bool go = first >= 0;
    // TLS on the same port: a connection that opens with a handshake.
    if (go && first == TLS_HANDSHAKE) go = tls_provider_installed() && upgrade_ssl23(&c->stream, 0);
    if (go) {
        c->stream.ended = 0;
        c->stream.read_timeout = static_cast<int32_t>(g_params.job_rcvtmout) * TICKS_PER_SECOND;
        ipp_serve(*c);
    }
    stream_close(&c->stream);
    delete c;
}

namespace {

constexpr size_t POST_LENGTH = 5;

// The HTTP answer carrying an IPP server-error-busy of `version` for `request_id`; 0 when it
// does not fit.
int ipp_busy_response(uint16_t version, uint32_t request_id, char* out, size_t room) {
    IppConnection c;
    c.version = version;
    if (c.version < IPP_VERSION_FIRST || c.version > IPP_VERSION_LAST) c.version = 0x0101;
    c.request_id = request_id;
    c.status = IPP_BUSY;
    ipp_response(c);
    int head = snprintf(out, room,
                        "HTTP/1.1 %s\r\nPragma: no-cache\r\nConnection: close\r\n"
                        "Content-Length: %zu\r\nContent-Type: application/ipp\r\n\r\n",
                        http_status_text(HTTP_S_OK), c.out_length);
    if (c.out_failed || head <= 0 || static_cast<size_t>(head) + c.out_length > room) return 0;
    memcpy(out + head, c.out, c.out_length);
    return head + static_cast<int>(c.out_length);
}

} // namespace

int ipp_busy_answer(const uint8_t* input, size_t n, bool final, char* out, size_t room) {
    // A handshake that reached a plain answer (no TLS layer to take it over): closed.
    if (n > 0 && input[0] == TLS_HANDSHAKE) return 0;
    const uint8_t* body = http_body_start(input, n);
    constexpr size_t IPP_HEADER = 8; // version, operation and request id
    bool post = n == 0 || memcmp(input, "POST ", std::min(n, POST_LENGTH)) == 0; // or its start
    if (post && (!body || input + n - body < static_cast<ptrdiff_t>(IPP_HEADER))) {
        if (!final) return BUSY_NEED_MORE;
        body = nullptr;
    }
    if (!post || !body) return http_busy_answer(input, n, final, out, room);
    uint32_t id = static_cast<uint32_t>(body[4]) << 24 | static_cast<uint32_t>(body[5]) << 16 |
                  static_cast<uint32_t>(body[6]) << 8 | body[7];
    return ipp_busy_response(static_cast<uint16_t>(body[0] << 8 | body[1]), id, out, room);
}

int ipp_yielded_answer(const uint8_t* input, size_t n, bool final, char* out, size_t room) {
    bool post = n >= POST_LENGTH && memcmp(input, "POST ", POST_LENGTH) == 0;
    if (!post || http_body_start(input, n)) return ipp_busy_answer(input, n, final, out, room);
    // Its head so far shows an IPP request, whose id never came.
    return ipp_busy_response(0x0101, 0, out, room);
}

void ipp_http_request(HttpMessage& message, int printer) {
    auto* c = new (std::nothrow) IppConnection;
    if (!c) return; // the web server closes the connection without an answer
    c->msg = &message;
    c->path_kind = IPP_PATH_PRINTER;
    c->path_number = printer;
    bool post = message.method == HTTP_POST || message.method == HTTP_OPTIONS;
    message.response_status = post ? HTTP_S_OK : HTTP_S_METHOD_NOT_ALLOWED;
    serve_body(*c);
    delete c;
}

void ipp_init() {
    ipp_keywords_init();
    ipp_notifier_init();
}

void ipp_services_register() {
    stream_service_register({.name = "ippd",
                             .port = IPP_PORT,
                             .entry = ippd_task,
                             .argument = 0,
                             .limit = IPPD_LIMIT,
                             .stack = IPPD_STACK,
                             .backlog = IPPD_LIMIT,
                             .busy = ipp_busy_answer,
                             .tls = SERVICE_TLS_ON_HANDSHAKE,
                             .yielded = ipp_yielded_answer});
}
