// Generation of the device key with a self-signed certificate or a certificate request.
// Everything is made in memory first; the files change only when every step succeeded.
#include <cstdio>
#include <cstring>
#include <string>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "kernel/kernel.h"
#include "net/certs/cert_openssl.h"
#include "net/certs/certs.h"
#include "product/product.h"

namespace {
// Mixes the tick count into the random generator (the rest comes from the system).
void mix_ticks() {
    // The four bytes of the tick count are repeated five times to fill the block. The entropy
    // estimate 0.0 tells OpenSSL not to count them as randomness.
    uint32_t ticks = static_cast<uint32_t>(clock_ticks());
    uint8_t extra[20];
    for (int i = 0; i < 20; ++i)
        extra[i] = static_cast<uint8_t>(ticks >> (8 * (i % 4)));
    RAND_add(extra, sizeof extra, 0.0);
}

// Appends one entry to the subject; an empty value is skipped and counts as success, which makes
// optional fields possible.
bool add_entry(X509_NAME* name, const char* field, const char* value) {
    if (!value[0]) return true;
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value), -1, -1,
                                      0) == 1;
}

bool fill_subject(X509_NAME* name, const CertForm* form) {
    static const struct {
        const char* field;
        int index;
    } ORDER[] = {{"C", CF_C}, {"ST", CF_ST}, {"L", CF_L},
                 {"O", CF_O}, {"OU", CF_OU}, {"CN", CF_CN}};
    // Entries are appended, so this table's order is their order in the finished subject.
    for (const auto& row : ORDER)
        if (!add_entry(name, row.field, cert_form_field(form, row.index))) return false;
    std::string domains = cert_form_field(form, CF_DC);
    size_t start = 0;
    // Each piece between slashes becomes its own DC entry: "example/org" gives DC=example and
    // DC=org. An empty text makes one pass with an empty piece, which add_entry skips.
    while (start <= domains.size()) {
        size_t end = domains.find('/', start);
        if (end == std::string::npos) end = domains.size();
        if (!add_entry(name, "DC", domains.substr(start, end - start).c_str())) return false;
        start = end + 1;
    }
    return add_entry(name, "emailAddress", cert_form_field(form, CF_EMAIL));
}

// After a successful push the list owns the extension; before that it must be freed here.
bool push_extension(STACK_OF(X509_EXTENSION) * list, X509V3_CTX* ctx, int nid, const char* text) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, text);
    if (!ext) return false;
    if (!sk_X509_EXTENSION_push(list, ext)) {
        X509_EXTENSION_free(ext);
        return false;
    }
    return true;
}

// The four extensions of a request with a subject alternative name.
bool add_request_extensions(X509_REQ* req, const char* san) {
    // Without an alternative name the request gets none of the extensions, and a certificate made
    // from it has none to copy.
    if (!san[0]) return true;
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, nullptr, nullptr, req, nullptr, 0);
    STACK_OF(X509_EXTENSION)* list = sk_X509_EXTENSION_new_null();
    bool ok = list && push_extension(list, &ctx, NID_subject_alt_name, san) &&
              push_extension(list, &ctx, NID_basic_constraints, "CA:FALSE") &&
              push_extension(list, &ctx, NID_ext_key_usage, "serverAuth,clientAuth") &&
              push_extension(list, &ctx, NID_key_usage,
                             "digitalSignature, nonRepudiation, keyEncipherment") &&
              X509_REQ_add_extensions(req, list) == 1;
    // The request holds its own encoded copy, so the list is freed on success as well as on
    // failure.
    sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
    return ok;
}

X509_REQ* make_request(const CertForm* form, EVP_PKEY* key) {
    X509_REQ* req = X509_REQ_new();
    // Version 0 is how the format encodes version 1, the one for certificate requests.
    bool ok = req && X509_REQ_set_version(req, 0) == 1 && X509_REQ_set_pubkey(req, key) == 1 &&
              fill_subject(X509_REQ_get_subject_name(req), form) &&
              add_request_extensions(req, cert_form_field(form, CF_SAN));
    if (ok) return req;
    X509_REQ_free(req);
    return nullptr;
}

// `first` is the index of the year field. 2025, 3 and 7 become "20250307000000Z", midnight UTC at
// the start of that day; OpenSSL then picks the time type that X.509 wants for the year.
bool set_time(ASN1_TIME* t, const CertForm* form, int first) {
    char text[32];
    snprintf(text, sizeof text, "%04d%02d%02d%s%s%sZ", atoi(cert_form_field(form, first)),
             atoi(cert_form_field(form, first + 1)), atoi(cert_form_field(form, first + 2)), "00",
             "00", "00");
    return ASN1_TIME_set_string_X509(t, text) == 1;
}

bool set_serial(X509* cert) {
    char hex[32];
    cert_serial_text(g_product.hw_project, g_product.year, g_product.month, g_product.serial_no,
                     hex);
    BIGNUM* bn = nullptr;
    // The text has decimal digits only but is read as hexadecimal, so the serial number shown in
    // hex has the same digits as the text.
    bool ok = BN_hex2bn(&bn, hex) > 0;
    ASN1_INTEGER* serial = ok ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
    ok = serial && X509_set_serialNumber(cert, serial) == 1;
    ASN1_INTEGER_free(serial);
    BN_free(bn);
    return ok;
}

bool add_cert_extension(X509* cert, int nid, const char* text) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are the same certificate, as it signs itself; the authority key
    // identifier is therefore taken from its own subject key identifier.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, text);
    bool ok = ext && X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

bool copy_extensions(X509* cert, X509_REQ* req) {
    STACK_OF(X509_EXTENSION)* list = X509_REQ_get_extensions(req);
    bool ok = true;
    // A request without extensions gives a null list, whose count is -1, so the loop does not run
    // and the result stays true.
    for (int i = 0; ok && i < sk_X509_EXTENSION_num(list); ++i)
        ok = X509_add_ext(cert, sk_X509_EXTENSION_value(list, i), -1) == 1;
    sk_X509_EXTENSION_pop_free(list, X509_EXTENSION_free);
    return ok;
}

// Builds the self-signed certificate, with subject and extensions taken from the request. The
// order matters: the public key must be set before its hash is made, the subject key identifier
// must exist before the authority one refers to it, and the signature comes last because it covers
// everything else.
X509* make_certificate(const CertForm* form, X509_REQ* req, EVP_PKEY* key) {
    X509* cert = X509_new();
    X509_NAME* name = X509_REQ_get_subject_name(req);
    // Version 2 encodes X.509 v3, the version that allows extensions.
    bool ok = cert && X509_set_version(cert, 2) == 1 && X509_set_issuer_name(cert, name) == 1 &&
              X509_set_subject_name(cert, name) == 1 &&
              set_time(X509_getm_notBefore(cert), form, CF_START_Y) &&
              set_time(X509_getm_notAfter(cert), form, CF_END_Y) && copy_extensions(cert, req) &&
              set_serial(cert) && X509_set_pubkey(cert, key) == 1 &&
              add_cert_extension(cert, NID_subject_key_identifier, "hash") &&
              add_cert_extension(cert, NID_authority_key_identifier, "keyid:always") &&
              X509_sign(cert, key, EVP_sha256()) > 0;
    if (ok) return cert;
    X509_free(cert);
    return nullptr;
}

// Stores the key and then the certificate or request; the old files stay until each new one
// is complete.
int store(EVP_PKEY* key, X509* cert, X509_REQ* req) {
    // Both texts are made before a file is touched; cert_write_pair refuses the pair if one is
    // empty.
    std::string key_pem = pem_of_key(key);
    std::string other = cert ? pem_of_cert(cert) : pem_of_request(req);
    return cert_write_pair(CERT_SLOT_KEY, key_pem, cert ? CERT_SLOT_CERT : CERT_SLOT_REQUEST,
                           other);
}
} // namespace

// Writes 14 digits and a NUL, so `out` needs 15 bytes. The remainders keep each part to its width:
// 123, 2024, 5 and 42 give "01232024050042".
void cert_serial_text(uint32_t project, uint32_t year, uint32_t month, uint32_t serial, char* out) {
    snprintf(out, 15, "%04u%04u%02u%04u", project % 10000, year % 10000, month % 100,
             serial % 10000);
}

// Returns 1 when the key and its certificate or request are stored. The signed request is made in
// both cases, because the certificate is built from it.
int cert_generate(CertForm* form) {
    if (!form) return 0;
    form->pem_length = 0;
    mix_ticks();
    EVP_PKEY* key = cert_rsa_key_new(static_cast<unsigned>(form->key_bits));
    if (!key) {
        // No key: the files stay as they were.
        ERR_print_errors_fp(stderr);
        return 0;
    }
    X509_REQ* req = make_request(form, key);
    bool ok = req && X509_REQ_sign(req, key, EVP_sha256()) > 0;
    X509* cert = (ok && !form->request) ? make_certificate(form, req, key) : nullptr;
    if (ok && !form->request && !cert) ok = false;
    // The request is handed on only when it is the wanted result; next to a certificate it was
    // just a step on the way.
    int stored = ok ? store(key, cert, form->request ? req : nullptr) : 0;
    if (!stored) ERR_print_errors_fp(stderr);
    // These calls accept null, so this one exit serves every outcome after the key was made.
    X509_free(cert);
    X509_REQ_free(req);
    EVP_PKEY_free(key);
    return stored;
}

// Runs once for each validation, as it starts only from CERT_READY. CERT_DONE means that the run
// is over, whatever its result, and lets cert_form_free release the form again.
void cert_generate_run() {
    CertForm* form = cert_form_current();
    if (cert_state != CERT_READY || !form) return;
    cert_state = CERT_GENERATING;
    cert_generate(form);
    cert_state = CERT_DONE;
}
