// Server and client handshakes on a connected Socket. Both run in the connection's task, wait
// through the task kernel and give up after TLS_HANDSHAKE_LIMIT. A client verifies the server
// once CA certificates are installed.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <arpa/inet.h>
#include <cstdio>

#include <openssl/engine.h>
#include <openssl/err.h>

#include "io/socket.h"
#include "net/certs/certs.h"
#include "net/tls/tls.h"
#include "net/tls/tls_session_impl.h"

namespace {
constexpr const char* SERVER_CIPHERS = "ECDHE+AESGCM:ECDHE+CHACHA20:ECDHE+AES:!aNULL:!eNULL";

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

// Trust for a client context: the installed CA certificates, or none (with one warning).
bool trust_installed_cas(SSL_CTX* ctx) {
    if (cert_ca_count() == 0) {
        static bool warned = false;
        if (!warned)
            fprintf(stderr,
                    "ssl_connect(): no CA certificate installed in %s: server "
                    "certificates are not verified\n",
                    CERT_DIR);
        warned = true;
        SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
        return false;
    }
    // The CA files carry their subject hash as name: OpenSSL finds them in the directory.
    if (SSL_CTX_load_verify_locations(ctx, nullptr, cert_dir_path("").c_str()) != 1)
        ERR_print_errors_fp(stderr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return true;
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
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        ERR_print_errors_fp(stderr);
        return nullptr;
    }
    // A peer that closes without close_notify ends the input like a clean close.
    SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // No session tickets: every connection has a context of its own, so no ticket could ever
    // resume a session, and a client that only writes never reads them (unread, they turn its
    // close into a reset that drops the data it had still to send); a client that upgraded
    // from HTTP reads the answer to its OPTIONS request next and gives up on a lone ticket.
    SSL_CTX_set_num_tickets(ctx, 0);
    // TLS 1.2 at least (an older hello gets protocol_version), and in 1.2 only suites with
    // forward secrecy: no static RSA key exchange.
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(ctx, SERVER_CIPHERS) != 1) {
        ERR_print_errors_fp(stderr);
        SSL_CTX_free(ctx);
        return nullptr;
    }
    tls_load_device_pair(ctx);
    SSL_CTX_clear_mode(ctx, SSL_MODE_AUTO_RETRY);
    EnableHwEngineClientSSL(ctx);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    TlsConnection* c = bind_session(ctx, socket);
    return c ? handshake(c, SSL_accept, false) : nullptr;
}

TlsSession* ssl_connect(int kind, Socket* socket, const char* host) {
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
    bool verify = trust_installed_cas(ctx);
    TlsConnection* c = bind_session(ctx, socket);
    if (!c) return nullptr;
    if (!name_the_server(c->ssl, host, verify)) {
        fprintf(stderr, "%03d %s() no server name to verify\n", 337, "ssl_connect");
        tls_connection_free(c);
        return nullptr;
    }
    return handshake(c, SSL_connect, true);
}
