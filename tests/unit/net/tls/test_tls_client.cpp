// Client sessions (ssl_connect) in a task over a socket pair, against a blocking OpenSSL
// server in a thread: the server name goes out as SNI; without an installed CA the server is
// not verified; with one its certificate must chain to it and carry the name; a server that
// never answers is dropped after the handshake limit.
#include "io/net_fixture.h"
#include "kernel_clock.h"

#include <csignal>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "net/tls/tls.h"

namespace {

// Runs ssl_connect in a kernel task that the test thread pumps, while an OpenSSL server blocks in
// a thread of its own on the other end of a socket pair; the stall test leaves that end silent.
// Certificates are made in memory, and the CA for a case is put on disk before its task starts.
// The task reports through a ClientJob on the test's stack, which therefore has to outlive the
// task. The server thread is joined before its result is read or its descriptor closed.
std::string certs_dir() {
    return test_device_root() + "/etc/certs";
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named cn, signed by issuer_key (itself when issuer is null).
X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key,
                const char* san) {
    X509* c = X509_new();
    // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(c, 2);
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(c));
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400);
    X509_set_pubkey(c, key);
    if (!issuer) {
        add_ext(c, c, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(c, issuer, NID_subject_alt_name, san);
    }
    // Signing comes last because the signature covers the fields and extensions set above.
    X509_sign(c, issuer_key, EVP_sha256());
    return c;
}

void write_pem(const std::string& path, X509* cert) {
    FILE* f = fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    fclose(f);
}

// Installs `ca` as the one CA certificate (none when null), under its subject hash.
void install_ca(X509* ca) {
    mkdir((test_device_root() + "/etc").c_str(), 0755);
    mkdir(certs_dir().c_str(), 0744);
    // The pattern fits the hash names written below, eight characters and .0, and leaves the other
    // files alone; rm -f also succeeds when nothing matches.
    std::string cmd = "rm -f " + certs_dir() + "/????????.0";
    ASSERT_EQ(system(cmd.c_str()), 0);
    if (!ca) return;
    char name[16];
    // OpenSSL finds a CA in a directory by this name: the subject hash as eight hex digits, then
    // .0 for the first certificate with that hash. Ten characters and the terminator fit in 16.
    snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca));
    write_pem(certs_dir() + "/" + name, ca);
}

struct ClientJob {
    Socket* socket;
    const char* host;
    bool connected = false;
    bool done = false;
};

// Takes the ClientJob's address as its word. The socket is deleted whether or not the handshake
// worked, after the session is closed, and done is set after that, so a test that sees it finds
// the result final.
void connect_task(intptr_t word, intptr_t) {
    auto* job = reinterpret_cast<ClientJob*>(word);
    TlsSession* s = ssl_connect(TLS_CLIENT_RESTRICTED, job->socket, job->host);
    job->connected = s != nullptr;
    if (s) {
        tls_write(s, "hi", 2, 0);
        tls_close(s);
    }
    sock_delete(job->socket);
    job->done = true;
    task_exit();
}

// A missing name becomes an empty string, as a std::string cannot be assigned from null; the
// handshake goes on either way.
int remember_name(SSL* ssl, int*, void* arg) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    *static_cast<std::string*>(arg) = name ? name : "";
    return SSL_TLSEXT_ERR_OK;
}

// A blocking server with `cert`; returns the SNI name it saw ("" for none).
std::string run_server(int fd, X509* cert, EVP_PKEY* key) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, cert);
    SSL_CTX_use_PrivateKey(ctx, key);
    std::string seen = "(no handshake)";
    SSL_CTX_set_tlsext_servername_callback(ctx, remember_name);
    SSL_CTX_set_tlsext_servername_arg(ctx, &seen);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    seen = "";
    // Fails when the client refuses the certificate, but the name is known by then, since it comes
    // in the client's first message.
    if (SSL_accept(ssl) == 1) {
        char buf[8];
        SSL_read(ssl, buf, sizeof buf);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    shutdown(fd, SHUT_RDWR);
    return seen;
}

// Members are initialised in order of declaration, so the keys come before the certificates and ca
// before the server certificate it signs. other_ca signs only itself, which makes it the wrong CA
// of the table.
struct Pki {
    EVP_PKEY* ca_key = EVP_RSA_gen(2048);
    EVP_PKEY* other_ca_key = EVP_RSA_gen(2048);
    EVP_PKEY* server_key = EVP_RSA_gen(2048);
    X509* ca = make_cert(ca_key, "Test CA", nullptr, ca_key, nullptr);
    X509* other_ca = make_cert(other_ca_key, "Other CA", nullptr, other_ca_key, nullptr);
    X509* server =
        make_cert(server_key, "printer.test", ca, ca_key, "DNS:printer.test,IP:192.0.2.9");
};

class TlsClient : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        signal(SIGPIPE, SIG_IGN); // a closed peer is an error result, as in the daemon
        static Pki made;
        pki = &made;
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    }
    void TearDown() override {
        close(sv[1]);
        install_ca(nullptr);
        NetTest::TearDown();
    }
    Pki* pki = nullptr;
    int sv[2] = {-1, -1};
};

struct ClientCase {
    const char* name;
    int ca;           // 0 none installed, 1 the server's CA, 2 another CA
    const char* host; // what the client asks for
    bool connects;
    const char* sni; // what the server saw
};

// The name is sent before the server's certificate arrives, so a refused server has still seen it.
// An IP address is not allowed as SNI, hence the empty text in the third row.
const ClientCase CASES[] = {
    {"no CA: unverified, SNI sent", 0, "printer.test", true, "printer.test"},
    {"right CA and name", 1, "printer.test", true, "printer.test"},
    {"right CA, address in the certificate, no SNI", 1, "192.0.2.9", true, ""},
    {"right CA, wrong name", 1, "other.test", false, "other.test"},
    {"another CA", 2, "printer.test", false, "printer.test"},
    {"CA but no name to check", 1, nullptr, false, "(no handshake)"},
};

TEST_F(TlsClient, ServerNameAndVerificationTable) {
    for (const ClientCase& k : CASES) {
        SCOPED_TRACE(k.name);
        install_ca(k.ca == 1 ? pki->ca : k.ca == 2 ? pki->other_ca : nullptr);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ClientJob job{socket_for(pair[0]), k.host};
        std::string seen = "(no handshake)";
        std::thread server;
        // Without a host the client is expected to give up before any handshake; with no thread
        // started, seen keeps its first value, which is what the last row expects.
        if (k.host)
            server = std::thread([&] { seen = run_server(pair[1], pki->server, pki->server_key); });
        ASSERT_GE(task_create(connect_task, 4096, reinterpret_cast<intptr_t>(&job), 0, "tlsc"), 0);
        // Not an ASSERT: returning here would destroy a joinable thread object, which ends the
        // process.
        EXPECT_TRUE(pump_until([&] { return job.done; }, 10000));
        if (server.joinable()) server.join();
        close(pair[1]);
        EXPECT_EQ(job.connected, k.connects);
        EXPECT_EQ(seen, k.sni);
    }
}

TEST_F(TlsClient, OneWarningWithoutCa) {
    install_ca(nullptr);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ClientJob job{socket_for(pair[0]), "printer.test"};
        std::thread server([&] { run_server(pair[1], pki->server, pki->server_key); });
        ASSERT_GE(task_create(connect_task, 4096, reinterpret_cast<intptr_t>(&job), 0, "tlsc"), 0);
        EXPECT_TRUE(pump_until([&] { return job.done; }, 10000));
        server.join();
        close(pair[1]);
        EXPECT_TRUE(job.connected);
    }
    std::string err = testing::internal::GetCapturedStderr();
    // With a hit at 40 the second search starts at 41; with none it starts at 0 and again finds
    // nothing. None or one message passes, two fail.
    size_t first = err.find("no CA certificate installed");
    // Once per process: an earlier test may have printed it already.
    EXPECT_EQ(err.find("no CA certificate installed", first == std::string::npos ? 0 : first + 1),
              std::string::npos);
}

class TlsClientStall : public TlsClient, public FakeKernelClock {
  protected:
    void SetUp() override {
        TlsClient::SetUp();
        install_fake_clock(1000);
    }
    void TearDown() override {
        remove_fake_clock();
        TlsClient::TearDown();
    }
};

TEST_F(TlsClientStall, SilentServerIsDroppedAfterTheHandshakeLimit) {
    install_ca(nullptr);
    ClientJob job{socket_for(sv[0]), "printer.test"};
    ASSERT_GE(task_create(connect_task, 4096, reinterpret_cast<intptr_t>(&job), 0, "tlsc"), 0);
    // The clock moves only once the task is waiting in the handshake; moved earlier, the limit
    // could be counted from the later time.
    pump_until([&] { return task_waits_for(task_find("tlsc"), TCP_OK) != 0; }, 2000);
    // From 1000 this stops 10 ticks short of the limit; the later step of 20 ends 10 past it.
    now += TLS_HANDSHAKE_LIMIT - 10;
    pump_for(50);
    EXPECT_FALSE(job.done); // still within the limit
    testing::internal::CaptureStderr();
    now += 20;
    EXPECT_TRUE(pump_until([&] { return job.done; }, 2000));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(job.connected);
    EXPECT_NE(err.find("337 ssl_connect()"), std::string::npos) << err;
}

} // namespace
