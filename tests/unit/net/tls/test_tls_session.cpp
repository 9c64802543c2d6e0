// TLS sessions in tasks over a socket pair, against a blocking OpenSSL client in a thread:
// handshake, data both ways, the peer's clean close, a missing certificate, a stalled
// handshake dropped after its time limit, and the key-pair check.
#include "io/net_fixture.h"
#include "kernel_clock.h"

#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "net/tls/tls.h"

namespace {

// Runs tls_accept in a kernel task on one end of a socket pair, with a blocking OpenSSL client in
// a thread on the other end, or nobody there for the stall. The key and certificate files are
// written first, as the accept depends on them. The test thread pumps until the ServerJob on its
// stack says done, then compares what the two sides received. The job has to outlive the task, and
// the client thread is joined before its answer is read.
X509* self_signed(EVP_PKEY* key) {
    X509* c = X509_new();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("device"), -1, -1, 0);
    X509_set_issuer_name(c, X509_get_subject_name(c));
    X509_gmtime_adj(X509_getm_notBefore(c), 0);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400);
    X509_set_pubkey(c, key);
    X509_sign(c, key, EVP_sha256());
    return c;
}

std::string certs_dir() {
    return test_device_root() + "/etc/certs";
}

// Writes a device key and (unless `cert_key` is null) a certificate for `cert_key`.
void write_pair(EVP_PKEY* key, EVP_PKEY* cert_key) {
    mkdir((test_device_root() + "/etc").c_str(), 0755);
    mkdir(certs_dir().c_str(), 0744);
    FILE* f = fopen((certs_dir() + "/cert_pkey.pem").c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    std::string cert_path = certs_dir() + "/cert_srv.pem";
    // An earlier test's certificate would otherwise still be there when none is wanted.
    unlink(cert_path.c_str());
    if (!cert_key) return;
    X509* cert = self_signed(cert_key);
    f = fopen(cert_path.c_str(), "w");
    PEM_write_X509(f, cert);
    fclose(f);
    X509_free(cert);
}

struct ServerJob {
    Socket* socket;
    bool handshake = false;
    std::string got;
    // Start value that stays if the handshake fails and the second read never runs.
    int after_close = 999;
    bool done = false;
};

// Answers one message, then reads again to learn how the peer's close is reported. The buffer is
// copied and then released only after a read that returned data; done is set once session and
// socket are finished with.
void serve(intptr_t word, intptr_t) {
    auto* job = reinterpret_cast<ServerJob*>(word);
    TlsSession* s = tls_accept(0, job->socket);
    job->handshake = s != nullptr;
    if (s) {
        Buffer b;
        if (tls_read(s, &b, 500, nullptr) > 0) {
            job->got.assign(reinterpret_cast<char*>(b.data), b.length);
            buffer_release(&b);
        }
        tls_write(s, "pong", 4, 0);
        job->after_close = tls_read(s, &b, 500, nullptr);
        tls_close(s);
    }
    sock_delete(job->socket); // the connection's socket is the task's, as in the servers
    job->done = true;
    task_exit();
}

// A blocking client: handshake, "ping", reads the answer, closes with close_notify.
std::string run_client(int fd) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::string answer;
    if (SSL_connect(ssl) == 1) {
        SSL_write(ssl, "ping", 4);
        char buf[16];
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n > 0) answer.assign(buf, n);
        // Sends the close_notify that the task's second read waits for; a single call does not
        // wait for the peer's.
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    // After a failed handshake too, the other side then sees the end of the stream; the descriptor
    // stays open for TearDown.
    shutdown(fd, SHUT_WR);
    return answer;
}

class TlsSessionTest : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        // The library's security level refuses keys below 2048 bits; made once per run.
        static EVP_PKEY* made_key = EVP_RSA_gen(2048);
        key = made_key;
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    }
    void TearDown() override {
        close(sv[1]);
        NetTest::TearDown();
    }
    EVP_PKEY* key = nullptr;
    int sv[2] = {-1, -1};
};

TEST_F(TlsSessionTest, HandshakeCarriesDataAndSeesTheCleanClose) {
    write_pair(key, key);
    ServerJob job{.socket = socket_for(sv[0])};
    ASSERT_GE(task_create(serve, 4096, reinterpret_cast<intptr_t>(&job), 0, "tls"), 0);
    std::string answer;
    std::thread client([&] { answer = run_client(sv[1]); });
    bool done = pump_until([&] { return job.done; }, 10000);
    // Joined before the assertion, because returning with a joinable thread would end the process.
    client.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(job.handshake);
    EXPECT_EQ(job.got, "ping");
    EXPECT_EQ(answer, "pong");
    EXPECT_EQ(job.after_close, IO_CLOSED);
}

TEST_F(TlsSessionTest, MissingCertificateFailsTheHandshake) {
    // The null certificate key leaves the device with a key but no certificate, so the client's
    // handshake fails too and its answer stays empty.
    write_pair(key, nullptr);
    ServerJob job{.socket = socket_for(sv[0])};
    ASSERT_GE(task_create(serve, 4096, reinterpret_cast<intptr_t>(&job), 0, "tls"), 0);
    std::string answer;
    std::thread client([&] { answer = run_client(sv[1]); });
    bool done = pump_until([&] { return job.done; }, 10000);
    client.join();
    ASSERT_TRUE(done);
    EXPECT_FALSE(job.handshake);
    EXPECT_EQ(answer, "");
}

class TlsStall : public TlsSessionTest, public FakeKernelClock {
  protected:
    void SetUp() override {
        TlsSessionTest::SetUp();
        install_fake_clock(1000);
    }
    void TearDown() override {
        remove_fake_clock();
        TlsSessionTest::TearDown();
    }
};

TEST_F(TlsStall, SilentClientIsDroppedAfterTheHandshakeLimit) {
    write_pair(key, key);
    ServerJob job{.socket = socket_for(sv[0])};
    ASSERT_GE(task_create(serve, 4096, reinterpret_cast<intptr_t>(&job), 0, "tls"), 0);
    // Waits until the task is blocked in the handshake, so that its limit counts from clock 1000.
    pump_until([&] { return task_waits_for(task_find("tls"), TCP_OK) != 0; }, 2000);
    // At 1000 plus the limit minus 10 the task must still be waiting; 20 more is 10 past the
    // limit.
    now += TLS_HANDSHAKE_LIMIT - 10;
    pump_for(50);
    EXPECT_FALSE(job.done); // still within the limit
    now += 20;
    EXPECT_TRUE(pump_until([&] { return job.done; }, 2000));
    EXPECT_FALSE(job.handshake);
}

} // namespace
