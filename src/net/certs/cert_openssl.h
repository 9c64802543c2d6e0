// Small OpenSSL helpers of the certificate unit: PEM texts of objects, objects of files and
// texts.
#pragma once
#include <cstddef>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

// PEM text ("" on failure); keys as unencrypted PKCS#8.
std::string pem_of_key(EVP_PKEY* key);
std::string pem_of_cert(X509* cert);
std::string pem_of_request(X509_REQ* req);
// Objects from a real path or from PEM text; null on failure.
EVP_PKEY* key_of_file(const char* path);
X509* cert_of_file(const char* path);
X509* cert_of_text(const char* text, size_t length);
// Whether the certificate's public key is the public half of `key`.
bool cert_matches_key(X509* cert, EVP_PKEY* key);
// A new RSA key (exponent 65537); in a task the work runs on a worker thread while the task
// waits, so the other tasks are served meanwhile. Null on failure.
EVP_PKEY* cert_rsa_key_new(unsigned bits);
