// Session records, the device pair in a context, and the handshake wait.
#include <string>

#include <openssl/err.h>

#include "io/socket.h"
#include "net/certs/certs.h"
#include "net/tls/tls.h"
#include "net/tls/tls_session_impl.h"
#include "runtime/events.h"

EventList g_tls_connection_ended;

// On success the connection owns the caller's reference to ctx and gives it back in
// tls_connection_free. On null the reference is still the caller's to free.
TlsConnection* tls_connection_new(SSL_CTX* ctx, Socket* socket) {
    auto* c = new (std::nothrow) TlsConnection;
    if (!c) return nullptr;
    c->read = tls_read;
    c->write = tls_write;
    c->close = tls_close;
    c->shutdown = tls_shutdown;
    c->ctx = ctx;
    c->socket = socket;
    c->context = c;
    return c;
}

// The event comes last, since its listeners count on the memory being free already. A null
// connection fires nothing.
void tls_connection_free(TlsConnection* c) {
    if (!c) return;
    SSL_free(c->ssl);
    SSL_CTX_free(c->ctx);
    delete c;
    event_fire(g_tls_connection_ended, 0);
}

// True means the handshake step should be tried again. The remaining time is worked out anew each
// round, so the waits share one limit: 1500 ticks into 2000, the next lasts at most 500.
bool tls_wait_handshake(TlsConnection* c, int ssl_error, int64_t deadline) {
    int64_t left = deadline - clock_ticks();
    if (left <= 0) return false;
    int for_write = ssl_error == SSL_ERROR_WANT_WRITE;
    if (ssl_error != SSL_ERROR_WANT_READ && !for_write) return false;
    uint32_t ev = sock_wait(c->socket, for_write, 0, static_cast<int32_t>(left));
    // Outside a task there is nothing to wait with: give up rather than spin.
    return ev == TCP_OK;
}

void tls_load_device_pair(SSL_CTX* ctx) {
    // A missing or unusable file is tolerated; its error is cleared so that a later call does not
    // report it as its own.
    if (SSL_CTX_use_PrivateKey_file(ctx, cert_slot_path(CERT_SLOT_KEY), SSL_FILETYPE_PEM) != 1)
        ERR_clear_error();
    if (SSL_CTX_use_certificate_file(ctx, cert_slot_path(CERT_SLOT_CERT), SSL_FILETYPE_PEM) != 1)
        ERR_clear_error();
}
