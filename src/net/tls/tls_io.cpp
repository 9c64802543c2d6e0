// Reads and writes of a TLS session: non-blocking OpenSSL calls, waits through the task
// kernel's descriptor sets, results as IoResult.
#include <cerrno>

#include <openssl/err.h>

#include "io/socket.h"
#include "net/tls/tls.h"
#include "net/tls/tls_session_impl.h"

namespace {
constexpr int READ_CHUNK = 2048;
constexpr uint32_t SOCKET_EVENTS = TCP_OK | TCP_ERR | TCP_HUP;

TlsConnection* connection_of(TlsSession* session) {
    return static_cast<TlsConnection*>(session);
}

// The IoResult of a wait that ended without the socket being ready.
int failed_wait(uint32_t ev) {
    // Several bits can be set at once; an error outranks a hang-up, and a hang-up outranks a
    // timeout.
    if (ev & TCP_ERR) return IO_ERROR;
    if (ev & TCP_HUP) return IO_CLOSED;
    if (ev & EV_TIMEOUT) return IO_TIMEOUT;
    return IO_ERROR;
}
} // namespace

// Returns the byte count with the data in out, which the caller then releases, or an IoResult
// code. A 0 means no data: either *events names the task events that ended the read, or the
// session has no SSL object.
int tls_read(TlsSession* session, Buffer* out, int32_t timeout, uint32_t* events) {
    *out = Buffer{};
    uint32_t mask = events ? *events : 0;
    if (events) *events = 0;
    if (mask && task_current_id() >= 0) {
        // Events already waiting are taken before any data, so a peer that keeps sending cannot
        // hold them back.
        uint32_t pending = task_take_events(mask);
        if (pending) {
            *events = pending;
            return 0;
        }
    }
    TlsConnection* c = connection_of(session);
    if (!c || !c->ssl) return 0;
    for (;;) {
        // Bytes already decrypted are fetched in one go: 5000 pending get a 5000-byte buffer, none
        // pending get READ_CHUNK.
        int pending = SSL_pending(c->ssl);
        if (!buffer_alloc(out, pending > 0 ? pending : READ_CHUNK)) return IO_ERROR;
        ERR_clear_error();
        int n = SSL_read(c->ssl, out->data, static_cast<int>(out->size));
        if (n > 0) {
            net_activity_signal();
            out->length = n;
            return n;
        }
        int error = SSL_get_error(c->ssl, n);
        // Released before the wait, so an idle connection holds no read buffer.
        buffer_release(out);
        *out = Buffer{};
        if (error == SSL_ERROR_ZERO_RETURN) return IO_CLOSED;
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return IO_ERROR;
        int32_t limit = sock_peer_timeout(c->socket, timeout);
        // A TLS read may have to send first, so the wait follows what OpenSSL asked for.
        uint32_t ev = error == SSL_ERROR_WANT_WRITE ? sock_wait(c->socket, 1, mask, limit)
                                                    : sock_wait_input(c->socket, mask, limit);
        if (events && (ev & mask)) {
            *events = ev & mask;
            return 0;
        }
        if (ev == TCP_OK) continue;
        return failed_wait(ev);
    }
}

int tls_write(TlsSession* session, const void* data, size_t n, int nowait) {
    TlsConnection* c = connection_of(session);
    if (!c || !c->ssl) return IO_ERROR;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t count = 0;
    while (count < n) {
        ERR_clear_error();
        // With partial writes enabled a call may take just one record, at most 16384 bytes: 40000
        // bytes go out as 16384, 16384 and 7232.
        int r = SSL_write(c->ssl, p + count, static_cast<int>(n - count));
        if (r > 0) {
            count += static_cast<size_t>(r);
            continue;
        }
        int error = SSL_get_error(c->ssl, r);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return IO_ERROR;
        // The count may be short or 0; the caller has to offer the remaining bytes again,
        // unchanged.
        if (nowait || task_current_id() < 0) return static_cast<int>(count);
        // A peer that stops reading cannot hold the task for ever.
        uint32_t ev = sock_wait(c->socket, error == SSL_ERROR_WANT_WRITE, 0, PEER_WAIT_LIMIT);
        if ((ev & SOCKET_EVENTS) != TCP_OK) return failed_wait(ev);
    }
    return static_cast<int>(count);
}

void tls_shutdown(TlsSession* session) {
    TlsConnection* c = connection_of(session);
    if (c && c->ssl) SSL_shutdown(c->ssl); // the close notice: SSL_write refuses from now on
    ERR_clear_error();
}

// The session pointer is dead afterwards. The descriptor stays open, as SSL_set_fd does not hand
// over its ownership.
void tls_close(TlsSession* session) {
    TlsConnection* c = connection_of(session);
    if (!c) return;
    if (c->ssl) SSL_shutdown(c->ssl); // once: no wait for the peer's close notify
    ERR_clear_error();
    tls_connection_free(c);
}
