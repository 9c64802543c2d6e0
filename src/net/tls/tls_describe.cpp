// The protocol version and cipher of a session as one text.
#include <cstdio>

#include "net/tls/tls.h"
#include "net/tls/tls_session_impl.h"

int tls_session_describe(TlsSession* session, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    auto* c = static_cast<TlsConnection*>(session);
    if (!c || !c->ssl) return 0;
    int n = snprintf(out, size, "%s %s", SSL_get_version(c->ssl), SSL_get_cipher_name(c->ssl));
    return n < 0 ? 0 : (static_cast<size_t>(n) < size ? n : static_cast<int>(size) - 1);
}
