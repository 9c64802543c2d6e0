// Reading a certificate or request into the form, and the issuer check of a CA file.
#include <cstdio>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "net/certs/cert_openssl.h"
#include "net/certs/certs.h"

namespace {
// The three tables run in parallel: entry i of NAME_KEYS goes to form field SUBJECT_FIELDS[i] or
// ISSUER_FIELDS[i], so a change of order must be made in all of them.
const char* const NAME_KEYS[8] = {"CN", "O", "OU", "L", "ST", "C", "DC", "emailAddress"};
const int SUBJECT_FIELDS[8] = {CF_CN, CF_O, CF_OU, CF_L, CF_ST, CF_C, CF_DC, CF_EMAIL};
// The issuer's e-mail field lies outside the run 22 to 28, at 30.
const int ISSUER_FIELDS[8] = {22, 23, 24, 25, 26, 27, 28, CF_ISSUER_EMAIL};

// The value of the first "/KEY=" component of a one-line name ("" when none).
std::string component(const char* line, const char* key) {
    size_t klen = strlen(key);
    for (const char* p = strchr(line, '/'); p; p = strchr(p + 1, '/')) {
        if (strncmp(p + 1, key, klen) != 0) continue;
        const char* q = p + 1 + klen;
        while (*q == ' ')
            ++q;
        // The key must be followed by "=", with spaces allowed between. Looking for "C" in
        // "/CN=box/C=DE" matches the start of "CN" first, finds "N" here and moves on to "/C=",
        // giving "DE".
        if (*q != '=') continue;
        const char* end = strchr(q + 1, '/');
        // The value ends at the next slash or at the end of the line.
        return end ? std::string(q + 1, end) : std::string(q + 1);
    }
    return {};
}

void set_name_fields(CertForm* form, X509_NAME* name, const int* fields, int size) {
    std::string line(static_cast<size_t>(size), '\0');
    // The name is written as "/C=DE/O=Example/CN=box", cut to fit `size` including its terminating
    // zero.
    X509_NAME_oneline(name, line.data(), size);
    for (int i = 0; i < 8; ++i) {
        std::string v = component(line.c_str(), NAME_KEYS[i]);
        cert_form_set(form, fields[i], v.c_str(), -1, 0, nullptr, 0);
    }
}

void set_alt_names(CertForm* form, GENERAL_NAMES* names) {
    std::string text;
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
        std::string item;
        if (n->type == GEN_DNS) {
            const ASN1_STRING* s = n->d.dNSName;
            const char* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(s));
            int len = ASN1_STRING_length(s);
            // A name with a zero byte inside is left out: the text is handed on as a C string and
            // would end there.
            if (static_cast<int>(strnlen(data, len)) == len) item = "DNS:" + std::string(data, len);
        } else if (n->type == GEN_IPADD) {
            const ASN1_STRING* s = n->d.iPAddress;
            char ip[INET6_ADDRSTRLEN] = "";
            int family = ASN1_STRING_length(s) == 4 ? AF_INET : AF_INET6;
            if (ASN1_STRING_length(s) == 4 || ASN1_STRING_length(s) == 16)
                inet_ntop(family, ASN1_STRING_get0_data(s), ip, sizeof ip);
            item = std::string("IP:") + ip;
        }
        if (item.empty()) continue;
        if (!text.empty()) text += ", ";
        text += item;
    }
    cert_form_set(form, CF_SAN, text.c_str(), -1, 0, nullptr, 0);
}

// Takes the digits by position and fills three fields from `first` on: year, month, day. The
// two-digit form "260301120000Z" gives 2026, 03 and 01; the generalized form "20260301120000Z" has
// its month two places later.
void set_date(CertForm* form, const ASN1_TIME* t, int first) {
    if (!t) return;
    const char* d = reinterpret_cast<const char*>(ASN1_STRING_get0_data(t));
    bool general = ASN1_STRING_type(t) == V_ASN1_GENERALIZEDTIME;
    std::string year = general ? std::string(d, 4) : "20" + std::string(d, 2);
    const char* md = d + (general ? 4 : 2);
    cert_form_set(form, first, year.c_str(), -1, 0, nullptr, 0);
    // Month and day are slices of a longer text, hence the explicit length of 2.
    cert_form_set(form, first + 1, md, 2, 0, nullptr, 0);
    cert_form_set(form, first + 2, md + 2, 2, 0, nullptr, 0);
}

// Writes the digest as colon-separated hex: bytes 0x0A, 0xFF become "0A:FF". If the digest fails,
// the field stays as it was.
void set_fingerprint(CertForm* form, X509* cert, const EVP_MD* md, int field) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!X509_digest(cert, md, digest, &n)) return;
    std::string text;
    char pair[4];
    for (unsigned i = 0; i < n; ++i) {
        snprintf(pair, sizeof pair, i ? ":%02X" : "%02X", digest[i]);
        text += pair;
    }
    cert_form_set(form, field, text.c_str(), -1, 0, nullptr, 0);
}

int key_bits(EVP_PKEY* key) {
    // For RSA the size is the modulus length in bytes, so 256 gives 2048.
    return key ? 8 * EVP_PKEY_get_size(key) : 8;
}

void fill_certificate(CertForm* form, X509* cert) {
    set_name_fields(form, X509_get_subject_name(cert), SUBJECT_FIELDS, 1024);
    set_name_fields(form, X509_get_issuer_name(cert), ISSUER_FIELDS, 1024);
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    // The decoded names are a new object and must be freed, unlike the names, dates and key
    // identifiers here, which still belong to the certificate.
    set_alt_names(form, names);
    GENERAL_NAMES_free(names);
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    // The buffer has exactly the bytes the number needs, most significant first; a serial of 0
    // needs none.
    std::string bytes(static_cast<size_t>(bn ? BN_num_bytes(bn) : 0), '\0');
    if (bn) BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(bn);
    cert_form_set_hex(form, CF_SERIAL, 0, reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<int>(bytes.size()), 0);
    set_date(form, X509_get0_notBefore(cert), CF_START_Y);
    set_date(form, X509_get0_notAfter(cert), CF_END_Y);
    if (const ASN1_OCTET_STRING* kid = X509_get0_subject_key_id(cert))
        cert_form_set_hex(form, CF_KID, 0, ASN1_STRING_get0_data(kid), ASN1_STRING_length(kid), 0);
    if (const ASN1_OCTET_STRING* akid = X509_get0_authority_key_id(cert))
        cert_form_set_hex(form, CF_AKID, 0, ASN1_STRING_get0_data(akid), ASN1_STRING_length(akid),
                          0);
    set_fingerprint(form, cert, EVP_sha1(), CF_SHA1);
    set_fingerprint(form, cert, EVP_sha256(), CF_SHA2);
}

// A request has no issuer, serial number or validity, so those fields stay unset as fresh_form
// left them.
void fill_request(CertForm* form, X509_REQ* req) {
    set_name_fields(form, X509_REQ_get_subject_name(req), SUBJECT_FIELDS, 2048);
    STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req);
    auto* names =
        static_cast<GENERAL_NAMES*>(X509V3_get_d2i(exts, NID_subject_alt_name, nullptr, nullptr));
    set_alt_names(form, names);
    GENERAL_NAMES_free(names);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
}

// A form to fill: the current one with its fields unset, or a new one.
CertForm* fresh_form() {
    // Only the pool position and the field pointers are reset; a reused form keeps its other
    // members, such as the PEM text.
    CertForm* form = cert_form_current();
    if (!form) return cert_form_create();
    form->pool_fill = 0;
    for (auto& f : form->fields)
        f = nullptr;
    return form;
}
} // namespace

// Returns the key size in bits, or -1 when the file can't be opened or parsed or there is no form.
// `request` takes precedence over `path`, and `root` counts only when both are absent.
int cert_read_info(int request, int root, const char* path) {
    const char* file = request ? cert_slot_path(CERT_SLOT_REQUEST)
                       : path  ? path
                               : cert_slot_path(root ? CERT_SLOT_ROOT : CERT_SLOT_CERT);
    BIO* bio = BIO_new_file(file, "r");
    if (!bio) return -1;
    X509* cert = request ? nullptr : PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    X509_REQ* req = request ? PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    // The form is touched only once parsing has succeeded, so an unreadable file leaves the
    // current form's contents in place.
    CertForm* form = (cert || req) ? fresh_form() : nullptr;
    int bits = -1;
    if (form) {
        // The key still belongs to the certificate or request, so it isn't freed here and must not
        // be used after them.
        EVP_PKEY* key = cert ? X509_get0_pubkey(cert) : X509_REQ_get0_pubkey(req);
        bits = key_bits(key);
        form->key_bits = bits;
        if (cert) fill_certificate(form, cert);
        if (req) fill_request(form, req);
    }
    ERR_clear_error();
    X509_free(cert);
    X509_REQ_free(req);
    return bits;
}

// Returns 0 when subject and issuer names hash alike, 1 when they differ and -1 when the file
// can't be read. install_ca uses the same comparison to decide whether to link a certificate as
// the root.
int cert_check_issuer(int slot, const char* path) {
    X509* cert = cert_of_file(path ? path : cert_slot_path(slot));
    if (!cert) return -1;
    int other = X509_subject_name_hash(cert) != X509_issuer_name_hash(cert);
    X509_free(cert);
    return other;
}

// `hash` is written only on success.
int cert_issuer_hash(const char* path, unsigned long* hash) {
    X509* cert = cert_of_file(path);
    if (!cert) {
        ERR_clear_error();
        return 0;
    }
    *hash = X509_issuer_name_hash(cert);
    X509_free(cert);
    return 1;
}
