// Server and client handshakes on a connected Socket. Both run in the connection's task, wait
// through the task kernel and give up after TLS_HANDSHAKE_LIMIT.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <cstdio>

#include <openssl/engine.h>
#include <openssl/err.h>

#include "io/socket.h"
#include "net/tls/tls.h"
#include "net/tls/tls_session_impl.h"

namespace {
void EnableHwEngineClientSSL(SSL_CTX* ctx) {
    // The engine was looked up once at start; without it the software serves.
    if (!tls_engine_present()) return;
    ENGINE* e = ENGINE_by_id("devcrypto");
    if (!e) return;
    if (!SSL_CTX_set_client_cert_engine(ctx, e))
        fprintf(stderr, "%s() can not activate engine: %s\n", "EnableHwEngineClientSSL",
                "devcrypto");
    ENGINE_free(e);
}

// Binds a new SSL object to the socket; null (everything freed) on failure.
TlsConnection* bind_session(SSL_CTX* ctx, Socket* socket) {
    TlsConnection* c = tls_connection_new(ctx, socket);
    if (!c) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    c->ssl = SSL_new(ctx);
    if (!c->ssl || !sock_set_nonblocking(socket) || SSL_set_fd(c->ssl, socket->fd) != 1) {
        ERR_print_errors_fp(stderr);
        tls_connection_free(c);
        return nullptr;
    }
    return c;
}

// Drives the handshake step until it is done, fails or the time is up.
template <typename Step> TlsSession* handshake(TlsConnection* c, Step step) {
    const int64_t deadline = clock_ticks() + TLS_HANDSHAKE_LIMIT;
    for (;;) {
        ERR_clear_error();
        int r = step(c->ssl);
        if (r == 1) return c;
        int error = SSL_get_error(c->ssl, r);
        if (!tls_wait_handshake(c, error, deadline)) break;
    }
    ERR_clear_error();
    tls_connection_free(c);
    return nullptr;
}
} // namespace

TlsSession* tls_accept(int kind, Socket* socket) {
    if (!socket || socket->fd < 0) return nullptr;
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        ERR_print_errors_fp(stderr);
        return nullptr;
    }
    // A peer that closes without close_notify ends the input like a clean close.
    SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_IGNORE_UNEXPECTED_EOF);
    tls_load_device_pair(ctx);
    SSL_CTX_clear_mode(ctx, SSL_MODE_AUTO_RETRY);
    EnableHwEngineClientSSL(ctx);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    TlsConnection* c = bind_session(ctx, socket);
    return c ? handshake(c, SSL_accept) : nullptr;
}

TlsSession* ssl_connect(int kind, Socket* socket) {
    if (!socket || socket->fd < 0) return nullptr;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx || (kind == TLS_CLIENT_RESTRICTED &&
                 SSL_CTX_set_cipher_list(ctx, "DEFAULT:!3DES:!DES") != 1)) {
        ERR_print_errors_fp(stderr);
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    EnableHwEngineClientSSL(ctx);
    tls_load_device_pair(ctx);
    SSL_CTX_clear_mode(ctx, SSL_MODE_AUTO_RETRY);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    TlsConnection* c = bind_session(ctx, socket);
    return c ? handshake(c, SSL_connect) : nullptr;
}
