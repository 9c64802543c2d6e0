// TlsSession: the operations a TLS connection offers a Stream. The TLS layer supplies them;
// until its provider is added, no Stream has a session and upgrades fail.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "kernel/kernel.h"

struct Socket;

struct TlsSession {
    // Fills a Buffer with decrypted input; IoResult. `events` as for stream_fill_from_socket.
    int (*read)(TlsSession* session, Buffer* out, int32_t timeout, uint32_t* events) = nullptr;
    // Writes all bytes (or what fits with nowait); count or IoResult failure.
    int (*write)(TlsSession* session, const void* data, size_t n, int nowait) = nullptr;
    // Shuts the session down and frees it.
    void (*close)(TlsSession* session) = nullptr;
    // Sends the close notice without waiting; later writes fail, the session stays the owner's.
    void (*shutdown)(TlsSession* session) = nullptr;
    void* context = nullptr;
};

// Method sets of a server-side start: the usual one, and the one for a connection that was
// upgraded from plain HTTP (its first record after the handshake must be the answer).
constexpr int TLS_VARIANT_23 = 3;
constexpr int TLS_VARIANT_23_ALT = 2;

// What the TLS layer offers the Streams: starting TLS on a socket (server side when `client`
// is 0; `variant` selects the method set), null when the handshake fails. The first provider
// added starts every session; without one no Stream has a session and upgrades fail.
struct TlsProvider : Node {
    TlsSession* (*start)(Socket* socket, int client, int variant) = nullptr;
};
bool tls_provider_add(TlsProvider* provider);
void tls_provider_remove(TlsProvider* provider);
// Whether a TLS provider was added (services that need TLS are offered only then).
bool tls_provider_installed();
