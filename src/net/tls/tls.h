// TLS connections over OpenSSL: library start-up, server and client sessions on a Socket,
// reads and writes that wait through the task kernel, and the key-pair check.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "io/tls_session.h"
#include "runtime/events.h"

struct Socket;

// Fired when a connection's TLS session is freed, with no argument: its records and buffers
// are free heap from then on.
extern EventList g_tls_connection_ended;

// Longest server or client handshake (ticks): a peer that stalls in it is dropped.
constexpr int32_t TLS_HANDSHAKE_LIMIT = 2000;
// Cipher choice of the client connections that all callers use.
constexpr int TLS_CLIENT_RESTRICTED = 2;

void tls_init();
void InitHwEngineServerSSL();
TlsSession* tls_accept(int kind, Socket* socket);
// Client side. `host` (a name or an address text, may be null) goes out as SNI when it is a
// name; once a CA certificate is installed the server's certificate must chain to one of them
// and name `host`. Without one the server is not verified (one warning).
TlsSession* ssl_connect(int kind, Socket* socket, const char* host = nullptr);
int tls_read(TlsSession* session, Buffer* out, int32_t timeout, uint32_t* events);
int tls_write(TlsSession* session, const void* data, size_t n, int nowait);
void tls_close(TlsSession* session);
void tls_shutdown(TlsSession* session);
// "version cipher" of a client or server session into out (cut to size); returns the length.
int tls_session_describe(TlsSession* session, char* out, size_t size);
// The Streams' TLS provider that starts their sessions here (the composition root adds it).
TlsProvider* tls_stream_provider();
