// PEM conversions through memory BIOs and file loads.
#include "net/certs/cert_openssl.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace {
// Runs the given writer on a memory BIO and copies what it wrote into a string. A BIO that can't
// be created, a writer that returns false and an empty result all end as "".
template <typename Write> std::string pem_text(Write write) {
    BIO* bio = BIO_new(BIO_s_mem());
    std::string out;
    if (bio && write(bio)) {
        char* data = nullptr;
        long n = BIO_get_mem_data(bio, &data);
        // The bytes belong to the BIO, so they are copied before BIO_free releases them.
        if (n > 0) out.assign(data, static_cast<size_t>(n));
    }
    BIO_free(bio);
    return out;
}
} // namespace

std::string pem_of_key(EVP_PKEY* key) {
    return pem_text([&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
}

std::string pem_of_cert(X509* cert) {
    return pem_text([&](BIO* b) { return PEM_write_bio_X509(b, cert) == 1; });
}

std::string pem_of_request(X509_REQ* req) {
    return pem_text([&](BIO* b) { return PEM_write_bio_X509_REQ(b, req) == 1; });
}

// The caller owns the result and releases it with EVP_PKEY_free.
EVP_PKEY* key_of_file(const char* path) {
    BIO* bio = BIO_new_file(path, "r");
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return key;
}

X509* cert_of_file(const char* path) {
    BIO* bio = BIO_new_file(path, "r");
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return cert;
}

X509* cert_of_text(const char* text, size_t length) {
    // The BIO reads the caller's bytes in place up to `length`, so the text needs no terminating
    // zero.
    BIO* bio = BIO_new_mem_buf(text, static_cast<int>(length));
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    return cert;
}

bool cert_matches_key(X509* cert, EVP_PKEY* key) {
    // Null arguments count as no match, so callers can pass a failed load straight in. A mismatch
    // leaves an entry in OpenSSL's error queue, which is cleared here.
    bool ok = cert && key && X509_check_private_key(cert, key) == 1;
    ERR_clear_error();
    return ok;
}
