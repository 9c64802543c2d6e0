// The shared TLS contexts: one server context serves handshake after handshake while the key,
// certificate and CA files stay as they are, and the next one after any change of them (a
// new pair renamed into place, a certificate rewritten in place, a removed certificate, a new
// CA file, a file changed just now) carries the new files.
#include "io/net_fixture.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "net/certs/certs.h"
#include "net/tls/tls.h"
#include "net/tls/tls_session_impl.h"

namespace {

X509* self_signed(EVP_PKEY* key, long serial) {
    X509* c = X509_new();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("device"), -1, -1, 0);
    X509_set_issuer_name(c, X509_get_subject_name(c));
    X509_gmtime_adj(X509_getm_notBefore(c), 0);
    X509_gmtime_adj(X509_getm_notAfter(c), 86400);
    X509_set_pubkey(c, key);
    X509_sign(c, key, EVP_sha256());
    return c;
}

std::string pem_of_key(EVP_PKEY* key) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(b);
    return out;
}

std::string pem_of_cert(X509* cert) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string out(data, static_cast<size_t>(n));
    BIO_free(b);
    return out;
}

// Writes over the file in place (same inode), as an editor or a copy would.
void write_in_place(const char* path, const std::string& text) {
    FILE* f = fopen(path, "r+");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Sets a file's modification time an hour back, or to `when` when given.
void set_mtime(const std::string& path, time_t when = 0) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = when ? when : time(nullptr) - 3600;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

bool holds(SSL_CTX* ctx, X509* cert) {
    X509* in = SSL_CTX_get0_certificate(ctx);
    return cert ? in && X509_cmp(in, cert) == 0 : in == nullptr;
}

class TlsContext : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        static EVP_PKEY* made_a = EVP_RSA_gen(2048);
        static EVP_PKEY* made_b = EVP_RSA_gen(2048);
        key_a = made_a;
        key_b = made_b;
        cert_a = self_signed(key_a, 1);
        cert_b = self_signed(key_b, 2);
        mkdir((test_device_root() + "/etc").c_str(), 0755);
        mkdir(cert_dir_path("").c_str(), 0744);
        std::string cmd = "rm -f " + cert_dir_path("") + "*";
        ASSERT_EQ(system(cmd.c_str()), 0);
        tls_contexts_drop();
        install(key_a, cert_a);
    }
    void TearDown() override {
        tls_contexts_drop();
        X509_free(cert_a);
        X509_free(cert_b);
        NetTest::TearDown();
    }
    // A pair written as the daemon writes it (temporary files renamed into place), then
    // aged so that only a later change can tell it apart.
    void install(EVP_PKEY* key, X509* cert) {
        ASSERT_EQ(
            cert_write_pair(CERT_SLOT_KEY, pem_of_key(key), CERT_SLOT_CERT, pem_of_cert(cert)), 1);
        age();
    }
    void age() {
        set_mtime(cert_slot_path(CERT_SLOT_KEY));
        if (access(cert_slot_path(CERT_SLOT_CERT), F_OK) == 0)
            set_mtime(cert_slot_path(CERT_SLOT_CERT));
        set_mtime(cert_dir_path(""));
    }
    // The server context now, with the reference the caller gets dropped again.
    SSL_CTX* server() {
        SSL_CTX* ctx = tls_server_context();
        SSL_CTX_free(ctx); // the cache keeps its own reference
        return ctx;
    }
    EVP_PKEY* key_a = nullptr;
    EVP_PKEY* key_b = nullptr;
    X509* cert_a = nullptr;
    X509* cert_b = nullptr;
};

TEST_F(TlsContext, UnchangedFilesServeOneContext) {
    SSL_CTX* first = server();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(holds(first, cert_a));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(server(), first);
}

TEST_F(TlsContext, OpenConnectionKeepsItsContextOverAChange) {
    SSL_CTX* held = tls_server_context();
    SSL* ssl = SSL_new(held);
    install(key_b, cert_b);
    SSL_CTX* now = server();
    EXPECT_NE(now, held);
    EXPECT_TRUE(holds(now, cert_b));
    EXPECT_TRUE(holds(SSL_get_SSL_CTX(ssl), cert_a)); // still whole for the open connection
    SSL_free(ssl);
    SSL_CTX_free(held);
}

struct Change {
    const char* name;
    void (*apply)(EVP_PKEY* key_b, X509* cert_b);
    bool cert_b_served; // else no certificate at all
};

const Change CHANGES[] = {
    {"new pair renamed into place",
     [](EVP_PKEY* key, X509* cert) {
         cert_write_pair(CERT_SLOT_KEY, pem_of_key(key), CERT_SLOT_CERT, pem_of_cert(cert));
         time_t old = time(nullptr) - 3600;
         set_mtime(cert_slot_path(CERT_SLOT_KEY), old);
         set_mtime(cert_slot_path(CERT_SLOT_CERT), old);
         set_mtime(cert_dir_path(""), old);
     },
     true},
    {"both rewritten in place, times put back",
     [](EVP_PKEY* key, X509* cert) {
         struct stat key_st {
         }, cert_st{};
         stat(cert_slot_path(CERT_SLOT_KEY), &key_st);
         stat(cert_slot_path(CERT_SLOT_CERT), &cert_st);
         write_in_place(cert_slot_path(CERT_SLOT_KEY), pem_of_key(key));
         write_in_place(cert_slot_path(CERT_SLOT_CERT), pem_of_cert(cert));
         set_mtime(cert_slot_path(CERT_SLOT_KEY), key_st.st_mtime);
         set_mtime(cert_slot_path(CERT_SLOT_CERT), cert_st.st_mtime);
     },
     true},
    {"certificate removed",
     [](EVP_PKEY*, X509*) {
         cert_file_delete(CERT_SLOT_CERT, nullptr);
         set_mtime(cert_dir_path(""));
     },
     false},
    {"pair written just now, files not aged",
     [](EVP_PKEY* key, X509* cert) {
         cert_write_pair(CERT_SLOT_KEY, pem_of_key(key), CERT_SLOT_CERT, pem_of_cert(cert));
     },
     true},
};

TEST_F(TlsContext, NextContextCarriesEveryChange) {
    for (const Change& c : CHANGES) {
        SCOPED_TRACE(c.name);
        install(key_a, cert_a);
        SSL_CTX* before = server();
        ASSERT_TRUE(holds(before, cert_a));
        ASSERT_EQ(server(), before);
        c.apply(key_b, cert_b);
        SSL_CTX* after = server();
        EXPECT_TRUE(holds(after, c.cert_b_served ? cert_b : nullptr));
        if (c.cert_b_served) {
            EXPECT_EQ(SSL_CTX_check_private_key(after), 1);
        }
    }
}

TEST_F(TlsContext, FreshFilesAreReadAgainUntilTheySettle) {
    // Written less than a second ago: a rewrite within the same timestamp step would not show,
    // so each use builds the context again.
    cert_write_pair(CERT_SLOT_KEY, pem_of_key(key_a), CERT_SLOT_CERT, pem_of_cert(cert_a));
    SSL_CTX* first = tls_server_context();
    SSL_CTX* second = tls_server_context();
    EXPECT_NE(first, second);
    SSL_CTX_free(first);
    SSL_CTX_free(second);
    age();
    SSL_CTX* settled = server();
    EXPECT_EQ(server(), settled);
}

TEST_F(TlsContext, ClientVerifiesOnceACaFileAppears) {
    bool verify = true;
    SSL_CTX* plain = tls_client_context(TLS_CLIENT_RESTRICTED, &verify);
    EXPECT_FALSE(verify);
    SSL_CTX* again = tls_client_context(TLS_CLIENT_RESTRICTED, &verify);
    EXPECT_EQ(again, plain);
    char name[16];
    snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert_b));
    ASSERT_EQ(cert_write_file(cert_dir_path(name).c_str(), pem_of_cert(cert_b).data(),
                              pem_of_cert(cert_b).size()),
              1);
    set_mtime(cert_dir_path(name));
    set_mtime(cert_dir_path(""));
    SSL_CTX* checking = tls_client_context(TLS_CLIENT_RESTRICTED, &verify);
    EXPECT_TRUE(verify);
    EXPECT_NE(checking, plain);
    EXPECT_EQ(SSL_CTX_get_verify_mode(checking), SSL_VERIFY_PEER);
    SSL_CTX_free(plain);
    SSL_CTX_free(again);
    SSL_CTX_free(checking);
}

} // namespace
