// Server and client handshakes on a connected Socket. Both run in the connection's task, wait
// through the task kernel and give up after TLS_HANDSHAKE_LIMIT. A client verifies the server
// once CA certificates are installed. The contexts come from the cache in tls_context.cpp.
#include <arpa/inet.h>
#include <cstdio>

#include <openssl/err.h>

#include "io/socket.h"
#include "net/tls/tls.h"
#include "net/tls/tls_session_impl.h"

namespace {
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

// Why a client handshake failed, from OpenSSL's own report (not errno).
void report_client_failure(SSL* ssl, int error) {
    long verify = SSL_get_verify_result(ssl);
    unsigned long reason = ERR_peek_error();
    char text[256] = "";
    if (verify != X509_V_OK)
        snprintf(text, sizeof text, "certificate: %s", X509_verify_cert_error_string(verify));
    else if (reason)
        ERR_error_string_n(reason, text, sizeof text);
    else
        snprintf(text, sizeof text, "SSL error %d", error);
    fprintf(stderr, "%03d %s() %s\n", 337, "ssl_connect", text);
}

// Drives the handshake step until it is done, fails or the time is up.
template <typename Step> TlsSession* handshake(TlsConnection* c, Step step, bool client) {
    const int64_t deadline = clock_ticks() + TLS_HANDSHAKE_LIMIT;
    for (;;) {
        ERR_clear_error();
        int r = step(c->ssl);
        if (r == 1) return c;
        int error = SSL_get_error(c->ssl, r);
        if (tls_wait_handshake(c, error, deadline)) continue;
        if (client) report_client_failure(c->ssl, error);
        break;
    }
    ERR_clear_error();
    tls_connection_free(c);
    return nullptr;
}

bool is_address(const char* host) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, host, bytes) == 1 || inet_pton(AF_INET6, host, bytes) == 1;
}

// SNI for a name, and the name or address the server's certificate must carry.
bool name_the_server(SSL* ssl, const char* host, bool verify) {
    if (!host || !host[0]) return !verify; // nothing to check a certificate against
    if (!is_address(host) && SSL_set_tlsext_host_name(ssl, host) != 1) return false;
    return !verify || SSL_set1_host(ssl, host) == 1;
}
} // namespace

TlsSession* tls_accept(int kind, Socket* socket) {
    if (!socket || socket->fd < 0) return nullptr;
    SSL_CTX* ctx = tls_server_context();
    if (!ctx) return nullptr;
    TlsConnection* c = bind_session(ctx, socket);
    return c ? handshake(c, SSL_accept, false) : nullptr;
}

TlsSession* ssl_connect(int kind, Socket* socket, const char* host) {
    if (!socket || socket->fd < 0) return nullptr;
    bool verify = false;
    SSL_CTX* ctx = tls_client_context(kind, &verify);
    if (!ctx) return nullptr;
    TlsConnection* c = bind_session(ctx, socket);
    if (!c) return nullptr;
    if (!name_the_server(c->ssl, host, verify)) {
        fprintf(stderr, "%03d %s() no server name to verify\n", 337, "ssl_connect");
        tls_connection_free(c);
        return nullptr;
    }
    return handshake(c, SSL_connect, true);
}
