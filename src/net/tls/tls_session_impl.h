// The TLS layer's session record behind a TlsSession.
#pragma once
#include <openssl/ssl.h>

#include "io/tls_session.h"

struct Socket;

struct TlsConnection : TlsSession {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    Socket* socket = nullptr;
};

// A session record with the layer's operations; null when short of memory.
TlsConnection* tls_connection_new(SSL_CTX* ctx, Socket* socket);
// Frees the SSL object, the record's reference to its context and the record.
void tls_connection_free(TlsConnection* c);
// Waits in the task for the descriptor as OpenSSL asked (`ssl_error` WANT_READ or WANT_WRITE)
// until `deadline` (ticks); true when the handshake may go on.
bool tls_wait_handshake(TlsConnection* c, int ssl_error, int64_t deadline);
// Whether the device's key engine exists ("devcrypto"); looked up once by tls_init.
bool tls_engine_present();
// Loads the device key and certificate into a context (files that cannot be loaded are
// skipped, the handshake then fails on the server side).
void tls_load_device_pair(SSL_CTX* ctx);
// The server context and the client context for a cipher choice (`kind`), built at first use
// and built again when the device key, certificate or CA files changed: a new reference for
// the caller (SSL_CTX_free), or null when none can be made. `verify` tells whether the client
// context checks the server against installed CA certificates.
SSL_CTX* tls_server_context();
SSL_CTX* tls_client_context(int kind, bool* verify);
// Lets go of the cached contexts (open connections keep theirs).
void tls_contexts_drop();
