// The Streams' TLS provider: server sessions for accepted connections, client sessions for
// outgoing ones.
#include "net/tls/tls.h"

namespace {
TlsSession* start(Socket* socket, int client, int variant) {
    return client ? ssl_connect(TLS_CLIENT_RESTRICTED, socket) : tls_accept(variant, socket);
}
} // namespace

TlsProvider* tls_stream_provider() {
    static TlsProvider provider{{}, start};
    return &provider;
}
