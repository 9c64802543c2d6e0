// Import of the device key and certificate from a PKCS#12 file, in memory: the pair replaces
// the device's only when it is complete and belongs together.
#include <cstdio>
#include <string>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include "net/certs/cert_openssl.h"
#include "net/certs/certs.h"

namespace {
// Older containers use RC2-40 and 3DES, which only the legacy provider offers.
// The handles stay for the life of the process (held here, not dropped).
OSSL_PROVIDER* g_default_provider = nullptr;
OSSL_PROVIDER* g_legacy_provider = nullptr;

void load_providers() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    g_default_provider = OSSL_PROVIDER_load(nullptr, "default");
    g_legacy_provider = OSSL_PROVIDER_load(nullptr, "legacy");
    if (!g_legacy_provider) ERR_clear_error();
}

// Unpacks a container and replaces the device pair only when it is complete and matches.
int import_from(BIO* bio, const char* password) {
    load_providers();
    PKCS12* p12 = d2i_PKCS12_bio(bio, nullptr);
    if (!p12) {
        fprintf(stderr, "Error reading PKCS#12 file\n");
        ERR_print_errors_fp(stderr);
        return 0;
    }
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* cas = nullptr;
    int parsed = PKCS12_parse(p12, password ? password : "", &key, &cert, &cas);
    PKCS12_free(p12);
    int result = 0;
    if (!parsed) {
        fprintf(stderr, "Error parsing PKCS#12 file\n");
        ERR_print_errors_fp(stderr);
    } else if (key && cert) {
        // Both: they must belong together and replace the pair at once.
        result = cert_matches_key(cert, key) &&
                 cert_write_pair(CERT_SLOT_KEY, pem_of_key(key), CERT_SLOT_CERT, pem_of_cert(cert));
    } else if (cert) {
        // A certificate alone must fit the key the device has.
        EVP_PKEY* own = key_of_file(cert_slot_path(CERT_SLOT_KEY));
        std::string pem = pem_of_cert(cert);
        result = cert_matches_key(cert, own) &&
                 cert_write_file(cert_slot_path(CERT_SLOT_CERT), pem.data(), pem.size());
        EVP_PKEY_free(own);
    } else if (key) {
        // A key alone must fit the certificate the device has, if it has one.
        X509* own = cert_of_file(cert_slot_path(CERT_SLOT_CERT));
        std::string pem = pem_of_key(key);
        result = (!own || cert_matches_key(own, key)) && !pem.empty() &&
                 cert_write_file(cert_slot_path(CERT_SLOT_KEY), pem.data(), pem.size());
        X509_free(own);
    }
    sk_X509_pop_free(cas, X509_free);
    X509_free(cert);
    EVP_PKEY_free(key);
    return result;
}
} // namespace

int cert_import_pkcs12_data(const void* data, size_t length, const char* password) {
    BIO* bio = BIO_new_mem_buf(data, static_cast<int>(length));
    if (!bio) return 0;
    int result = import_from(bio, password);
    BIO_free(bio);
    return result;
}
