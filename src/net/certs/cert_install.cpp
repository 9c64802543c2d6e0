// Installing uploaded PEM text into a slot, and CA certificates under their subject hash.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "net/certs/cert_openssl.h"
#include "net/certs/certs.h"

namespace {
// The text up to and including the end marker; 0 when the marker is missing.
size_t installable_length(const CertForm* form) {
    size_t n = strnlen(form->pem, CERT_PEM_SIZE);
    std::string text(form->pem, n);
    size_t at = text.find(form->end_marker);
    return at == std::string::npos ? 0 : at + strlen(form->end_marker);
}

// A device certificate goes in only when it belongs to the device key.
bool fits_device_key(const char* text, size_t length) {
    X509* cert = cert_of_text(text, length);
    EVP_PKEY* key = key_of_file(cert_slot_path(CERT_SLOT_KEY));
    bool ok = cert_matches_key(cert, key);
    EVP_PKEY_free(key);
    X509_free(cert);
    ERR_clear_error();
    return ok;
}

int install_ca(const char* text, size_t length) {
    std::string temp = cert_dir_path("XXXXXX");
    int fd = mkstemp(temp.data());
    if (fd < 0) return 0;
    bool written = write(fd, text, length) == static_cast<ssize_t>(length);
    close(fd);
    X509* cert = written ? cert_of_file(temp.c_str()) : nullptr;
    if (!cert) {
        fprintf(stderr, "Can't read certificate %s\n", temp.c_str());
        ERR_print_errors_fp(stderr);
        unlink(temp.c_str());
        return 0;
    }
    char name[16];
    snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
    bool self_signed = X509_subject_name_hash(cert) == X509_issuer_name_hash(cert);
    X509_free(cert);
    std::string hashed = cert_dir_path(name);
    if (rename(temp.c_str(), hashed.c_str()) != 0) {
        unlink(temp.c_str());
        return 0;
    }
    if (!self_signed) return 1;
    const char* root = cert_slot_path(CERT_SLOT_ROOT);
    unlink(root);
    // A relative link keeps working wherever the certificate directory is mounted.
    if (symlink(name, root) != 0) {
        fprintf(stderr, "symlink(%s,%s): %s\n", hashed.c_str(), root, strerror(errno));
        return 0;
    }
    return 1;
}
} // namespace

int cert_install(CertForm* form, int slot) {
    if (!form || slot < 0 || slot > 3) return 0;
    size_t n = installable_length(form);
    if (!n) return 0;
    if (slot == CERT_SLOT_ROOT) return install_ca(form->pem, n);
    if (slot == CERT_SLOT_CERT && !fits_device_key(form->pem, n)) return 0;
    return cert_write_file(cert_slot_path(slot), form->pem, n);
}
