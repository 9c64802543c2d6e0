// The TLS contexts: one for the server side and one per client cipher choice, each built once
// and built again only when the device key, the certificate or the certificate directory (the
// CA files) changed. Reading and parsing the key per handshake would cost as much as the
// handshake's own arithmetic.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

#include <openssl/engine.h>
#include <openssl/err.h>

#include "net/certs/certs.h"
#include "net/tls/tls.h"
#include "net/tls/tls_session_impl.h"

namespace {
constexpr const char* SERVER_CIPHERS = "ECDHE+AESGCM:ECDHE+CHACHA20:ECDHE+AES:!aNULL:!eNULL";
// A file changed less than this long before its context was built may change again within
// the file system's timestamp step without any visible difference: such a context is built
// again at its next use.
constexpr time_t SETTLE_SECONDS = 1;

struct FileStamp {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
};

struct Stamp {
    FileStamp key, cert, dir;
};

struct CachedContext {
    SSL_CTX* ctx = nullptr;
    Stamp stamp;
    bool settled = false;
    bool verify = false; // client contexts: the peer is verified against installed CAs
};

CachedContext g_server;
CachedContext g_clients[2]; // [0] default ciphers, [1] TLS_CLIENT_RESTRICTED

FileStamp stamp_of(const char* path) {
    FileStamp f;
    struct stat st {};
    if (!path || stat(path, &st) != 0) return f;
    f.present = true;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.size = st.st_size;
    f.mtime = st.st_mtim;
    f.ctime = st.st_ctim;
    return f;
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_file(const FileStamp& a, const FileStamp& b) {
    return a.present == b.present && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           same_time(a.mtime, b.mtime) && same_time(a.ctime, b.ctime);
}

bool same_stamp(const Stamp& a, const Stamp& b) {
    return same_file(a.key, b.key) && same_file(a.cert, b.cert) && same_file(a.dir, b.dir);
}

Stamp current_stamp() {
    return {stamp_of(cert_slot_path(CERT_SLOT_KEY)), stamp_of(cert_slot_path(CERT_SLOT_CERT)),
            stamp_of(cert_dir_path("").c_str())};
}

// A file last modified well before `now` (or, after a clock step, well after it).
bool file_settled(const FileStamp& f, time_t now) {
    if (!f.present) return true;
    time_t age = now - f.mtime.tv_sec;
    return age > SETTLE_SECONDS || age < -SETTLE_SECONDS;
}

bool stamp_settled(const Stamp& s) {
    time_t now = time(nullptr);
    return file_settled(s.key, now) && file_settled(s.cert, now) && file_settled(s.dir, now);
}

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

SSL_CTX* build_server() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) return nullptr;
    // A peer that closes without close_notify ends the input like a clean close.
    SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_TICKET);
    // No resumption: a client that only writes never reads TLS 1.3 tickets (unread, they turn
    // its close into a reset that drops the data it had still to send), a client that
    // upgraded from HTTP reads the answer to its OPTIONS request next and gives up on a lone
    // ticket, and a session cache would hold memory for every client seen.
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // TLS 1.2 at least (an older hello gets protocol_version), and in 1.2 only suites with
    // forward secrecy: no static RSA key exchange.
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(ctx, SERVER_CIPHERS) != 1) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    tls_load_device_pair(ctx);
    SSL_CTX_clear_mode(ctx, SSL_MODE_AUTO_RETRY);
    EnableHwEngineClientSSL(ctx);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return ctx;
}

SSL_CTX* build_client(bool restricted, bool* verify) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx || (restricted && SSL_CTX_set_cipher_list(ctx, "DEFAULT:!3DES:!DES") != 1)) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    EnableHwEngineClientSSL(ctx);
    tls_load_device_pair(ctx);
    SSL_CTX_clear_mode(ctx, SSL_MODE_AUTO_RETRY);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    *verify = trust_installed_cas(ctx);
    return ctx;
}

// The cached context when the files are as they were, else a new one from `build`; a new
// reference for the caller, or null (the error printed) when it cannot be made.
template <typename Build> SSL_CTX* current(CachedContext* cached, Build build) {
    Stamp now = current_stamp();
    if (!cached->ctx || !cached->settled || !same_stamp(now, cached->stamp)) {
        SSL_CTX* ctx = build();
        if (!ctx) {
            ERR_print_errors_fp(stderr);
            return nullptr;
        }
        // Connections still open keep the old context through their own reference.
        SSL_CTX_free(cached->ctx);
        cached->ctx = ctx;
        cached->stamp = now;
        cached->settled = stamp_settled(now);
    }
    SSL_CTX_up_ref(cached->ctx);
    return cached->ctx;
}
} // namespace

SSL_CTX* tls_server_context() {
    return current(&g_server, build_server);
}

SSL_CTX* tls_client_context(int kind, bool* verify) {
    CachedContext* cached = &g_clients[kind == TLS_CLIENT_RESTRICTED ? 1 : 0];
    SSL_CTX* ctx = current(
        cached, [&] { return build_client(kind == TLS_CLIENT_RESTRICTED, &cached->verify); });
    *verify = cached->verify;
    return ctx;
}

void tls_contexts_drop() {
    for (CachedContext* c : {&g_server, &g_clients[0], &g_clients[1]}) {
        SSL_CTX_free(c->ctx);
        *c = CachedContext{};
    }
}
