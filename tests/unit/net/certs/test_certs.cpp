// Device certificates: generation fields, file modes, dates, installation checks, CA files
// and PKCS#12 import, against a temporary device root.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <sys/stat.h>
#include <thread>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "device_root.h"
#include "net/certs/cert_openssl.h"
#include "net/certs/certs.h"
#include "product/product.h"

namespace {

class Certs : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root.make_root({"etc/certs"}));
        cert_state = CERT_NONE;
        cert_form_free();
        form = cert_form_create();
        ASSERT_NE(form, nullptr);
    }
    void TearDown() override {
        cert_state = CERT_NONE;
        cert_form_free();
    }
    void set(int field, const char* text) { cert_form_set(form, field, text, -1, 0, nullptr, 0); }
    void fill_subject(int bits = 1024) {
        form->key_bits = bits;
        set(CF_CN, "printer.example.com");
        set(CF_O, "Org");
        set(CF_L, "Town");
        set(CF_C, "DE");
        set(CF_START_Y, "2024");
        set(CF_START_M, "2");
        set(CF_START_D, "29");
        set(CF_END_Y, "2026");
        set(CF_END_M, "3");
        set(CF_END_D, "1");
    }
    std::string file(int slot) { return root.read_file(logical(slot).c_str()); }
    static std::string logical(int slot) {
        static const char* names[] = {"cert_pkey.pem", "cert_req.pem", "cert_srv.pem",
                                      "cert_root.pem"};
        return std::string("/etc/certs/") + names[slot];
    }
    mode_t mode(int slot) {
        struct stat st {};
        stat(cert_slot_path(slot), &st);
        return st.st_mode & 0777;
    }
    TempDeviceRoot root;
    CertForm* form = nullptr;
};

std::string name_entry(X509_NAME* name, int nid, int last = -1) {
    int at = X509_NAME_get_index_by_NID(name, nid, last);
    if (at < 0) return "";
    ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                       ASN1_STRING_length(s));
}

std::string time_text(const ASN1_TIME* t) {
    struct tm tm {};
    ASN1_TIME_to_tm(t, &tm);
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min);
    return text;
}

TEST_F(Certs, SelfSignedCertificateCarriesSubjectSerialDatesAndExtensions) {
    g_product.hw_project = 1234;
    g_product.year = 2021;
    g_product.month = 7;
    g_product.serial_no = 56;
    fill_subject(2048);
    set(CF_DC, "example/com");
    set(CF_EMAIL, "admin@example.com");
    set(CF_SAN, "DNS:printer.example.com,IP:192.0.2.1");
    ASSERT_EQ(cert_form_validate(form, 0), 1);
    ASSERT_EQ(cert_generate(form), 1);

    EXPECT_EQ(mode(CERT_SLOT_KEY), 0600u);
    X509* cert = cert_of_file(cert_slot_path(CERT_SLOT_CERT));
    ASSERT_NE(cert, nullptr);
    EVP_PKEY* key = key_of_file(cert_slot_path(CERT_SLOT_KEY));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
    EXPECT_TRUE(cert_matches_key(cert, key));
    EXPECT_NE(file(CERT_SLOT_KEY).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    EXPECT_EQ(X509_get_version(cert), 2);

    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hex = BN_bn2hex(serial);
    EXPECT_STREQ(hex, "12342021070056");
    OPENSSL_free(hex);
    BN_free(serial);

    X509_NAME* subject = X509_get_subject_name(cert);
    EXPECT_EQ(name_entry(subject, NID_commonName), "printer.example.com");
    EXPECT_EQ(name_entry(subject, NID_domainComponent), "example");
    int first_dc = X509_NAME_get_index_by_NID(subject, NID_domainComponent, -1);
    EXPECT_EQ(name_entry(subject, NID_domainComponent, first_dc), "com");
    EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert)), 0);
    // Entry order C, ST, L, O, OU, CN, DC..., emailAddress (empty ones left out).
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(X509_NAME_get_entry(subject, 0))),
              NID_countryName);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(
                  X509_NAME_get_entry(subject, X509_NAME_entry_count(subject) - 1))),
              NID_pkcs9_emailAddress);

    EXPECT_EQ(time_text(X509_get0_notBefore(cert)), "2024-02-29 00:00");
    EXPECT_EQ(time_text(X509_get0_notAfter(cert)), "2026-03-01 00:00");
    for (int nid : {NID_subject_alt_name, NID_basic_constraints, NID_ext_key_usage, NID_key_usage,
                    NID_subject_key_identifier, NID_authority_key_identifier})
        EXPECT_GE(X509_get_ext_by_NID(cert, nid, -1), 0) << OBJ_nid2sn(nid);
    EXPECT_EQ(cert_check_issuer(CERT_SLOT_CERT, nullptr), 0);

    // Read back into the form: the first DC, the alternative names, the dates.
    EXPECT_EQ(cert_read_info(0, 0, nullptr), 2048);
    EXPECT_STREQ(cert_form_get(CF_DC), "example");
    EXPECT_STREQ(cert_form_get(CF_SAN), "DNS:printer.example.com, IP:192.0.2.1");
    EXPECT_STREQ(cert_form_get(CF_START_Y), "2024");
    EXPECT_STREQ(cert_form_get(CF_END_D), "01");
    EXPECT_STREQ(cert_form_get(CF_SERIAL), "12:34:20:21:07:00:56");
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST_F(Certs, WithoutAltNameOnlyKeyIdentifiersAndRequestHasNoExtensions) {
    fill_subject();
    ASSERT_EQ(cert_form_validate(form, 1), 1);
    ASSERT_EQ(cert_generate(form), 1);
    EXPECT_FALSE(root.exists("/etc/certs/cert_srv.pem"));
    BIO* bio = BIO_new_file(cert_slot_path(CERT_SLOT_REQUEST), "r");
    X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(X509_REQ_verify(req, X509_REQ_get0_pubkey(req)), 1);
    STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req);
    EXPECT_EQ(sk_X509_EXTENSION_num(exts), 0);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    X509_REQ_free(req);
    EXPECT_EQ(mode(CERT_SLOT_KEY), 0600u);
    EXPECT_EQ(mode(CERT_SLOT_REQUEST), 0600u);

    ASSERT_EQ(cert_form_validate(form, 0), 1);
    ASSERT_EQ(cert_generate(form), 1);
    X509* cert = cert_of_file(cert_slot_path(CERT_SLOT_CERT));
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(X509_get_ext_count(cert), 2);
    X509_free(cert);
}

TEST_F(Certs, FailedGenerationLeavesTheWorkingPair) {
    fill_subject();
    ASSERT_EQ(cert_form_validate(form, 0), 1);
    ASSERT_EQ(cert_generate(form), 1);
    std::string key = file(CERT_SLOT_KEY), cert = file(CERT_SLOT_CERT);
    set(CF_SAN, "NOTAKIND:x"); // the extension cannot be made
    EXPECT_EQ(cert_generate(form), 0);
    EXPECT_EQ(file(CERT_SLOT_KEY), key);
    EXPECT_EQ(file(CERT_SLOT_CERT), cert);
}

// The daemon's stop during a long key generation: the generation ends within moments, the
// files stay as they were, and no generation starts until the stop is lifted.
TEST_F(Certs, StopAbandonsAKeyGenerationInProgress) {
    fill_subject();
    ASSERT_EQ(cert_form_validate(form, 0), 1);
    ASSERT_EQ(cert_generate(form), 1);
    std::string key = file(CERT_SLOT_KEY), cert = file(CERT_SLOT_CERT);
    form->key_bits = 8192; // many seconds of work
    std::atomic<int> result{-1};
    std::thread worker([&] { result = cert_generate(form); });
    auto start = std::chrono::steady_clock::now();
    while (!cert_keygen_busy() &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool was_busy = cert_keygen_busy();
    cert_keygen_stop();
    bool still_busy = cert_keygen_busy();
    worker.join();
    EXPECT_TRUE(was_busy);
    EXPECT_FALSE(still_busy);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(file(CERT_SLOT_KEY), key);
    EXPECT_EQ(file(CERT_SLOT_CERT), cert);
    form->key_bits = 1024;
    EXPECT_EQ(cert_generate(form), 0); // refused while stopped
    cert_keygen_reset();
    EXPECT_EQ(cert_generate(form), 1);
    EXPECT_NE(file(CERT_SLOT_KEY), key);
}

TEST(CertDates, Table) {
    struct {
        int y, m, d, valid;
    } cases[] = {{2024, 2, 29, 1}, {2100, 2, 29, 0}, {2023, 2, 29, 0}, {2000, 2, 29, 1},
                 {1999, 1, 1, 0},  {2024, 13, 1, 0}, {2024, 1, 0, 0},  {2024, 4, 31, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(cert_date_valid(c.y, c.m, c.d), c.valid) << c.y << "-" << c.m << "-" << c.d;
}

// The first certificate starts at the later of the product's date and today, for two years.
TEST(CertDefaultValidity, StartsNoEarlierThanToday) {
    g_product.month = 7;
    struct {
        uint32_t product_year;
        int64_t now; // seconds since 1970
        CertValidity want;
    } cases[] = {
        {2021, 1796083200, {2026, 12, 1, 2028, 12, 1}}, // 2026-12-01: made years ago
        {2021, 1709164800, {2024, 2, 29, 2026, 2, 28}}, // 2024-02-29: no such day in 2026
        {2021, 0, {2021, 7, 1, 2023, 7, 1}},            // a clock never set
        {2019, 1600000000, {2022, 7, 1, 2024, 7, 1}},   // 2020: before the product's date
    };
    for (const auto& c : cases) {
        g_product.year = c.product_year;
        CertValidity v = cert_default_validity(c.now);
        EXPECT_EQ(c.want.start_y, v.start_y) << c.now;
        EXPECT_EQ(c.want.start_m, v.start_m) << c.now;
        EXPECT_EQ(c.want.start_d, v.start_d) << c.now;
        EXPECT_EQ(c.want.end_y, v.end_y) << c.now;
        EXPECT_EQ(c.want.end_m, v.end_m) << c.now;
        EXPECT_EQ(c.want.end_d, v.end_d) << c.now;
    }
}

TEST_F(Certs, ValidationNeedsRequiredFieldsAndOrderedDates) {
    fill_subject();
    set(CF_END_Y, "2024");
    set(CF_END_M, "2");
    set(CF_END_D, "29");
    EXPECT_EQ(cert_form_validate(form, 0), 1); // start equal to end
    cert_state = CERT_NONE;
    set(CF_END_D, "28");
    EXPECT_EQ(cert_form_validate(form, 0), 0);
    EXPECT_EQ(cert_form_validate(form, 1), 1); // requests carry no dates
    cert_state = CERT_NONE;
    cert_form_free();
    form = cert_form_create();
    set(CF_CN, "x");
    EXPECT_EQ(cert_form_validate(form, 1), 0);
    EXPECT_EQ(cert_form_create(), nullptr);
}

class CertImport : public Certs {
  protected:
    void SetUp() override {
        Certs::SetUp();
        fill_subject();
        ASSERT_EQ(cert_form_validate(form, 0), 1);
        ASSERT_EQ(cert_generate(form), 1);
        old_key = file(CERT_SLOT_KEY);
        old_cert = file(CERT_SLOT_CERT);
        other_key = EVP_RSA_gen(1024);
        other_cert = self_signed(other_key, "other");
    }
    void TearDown() override {
        X509_free(other_cert);
        EVP_PKEY_free(other_key);
        Certs::TearDown();
    }
    static X509* self_signed(EVP_PKEY* key, const char* cn) {
        X509* c = X509_new();
        X509_set_version(c, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(c), 7);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
        X509_set_issuer_name(c, X509_get_subject_name(c));
        X509_gmtime_adj(X509_getm_notBefore(c), 0);
        X509_gmtime_adj(X509_getm_notAfter(c), 86400);
        X509_set_pubkey(c, key);
        X509_sign(c, key, EVP_sha256());
        return c;
    }
    void put_pem(const std::string& pem) {
        cert_form_text_clear(form);
        memcpy(form->pem, pem.data(), pem.size());
        form->pem_length = static_cast<int>(pem.size());
    }
    // The container's DER bytes.
    std::string p12_bytes(int nid, const char* password) {
        static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        static OSSL_PROVIDER* deflt = OSSL_PROVIDER_load(nullptr, "default");
        (void)legacy;
        (void)deflt;
        PKCS12* p12 =
            PKCS12_create(password, "dev", other_key, other_cert, nullptr, nid, nid, 2048, 1, 0);
        EXPECT_NE(p12, nullptr);
        unsigned char* der = nullptr;
        int n = i2d_PKCS12(p12, &der);
        std::string bytes = n > 0 ? std::string(reinterpret_cast<char*>(der), n) : std::string();
        OPENSSL_free(der);
        PKCS12_free(p12);
        return bytes;
    }
    std::string old_key, old_cert;
    EVP_PKEY* other_key = nullptr;
    X509* other_cert = nullptr;
};

TEST_F(CertImport, MismatchedCertificateIsRefusedMatchingOneInstalled) {
    put_pem(pem_of_cert(other_cert));
    EXPECT_EQ(cert_install(form, CERT_SLOT_CERT), 0);
    EXPECT_EQ(file(CERT_SLOT_CERT), old_cert);

    X509* own = cert_of_file(cert_slot_path(CERT_SLOT_CERT));
    std::string pem = pem_of_cert(own);
    X509_free(own);
    put_pem(pem + "trailing");
    EXPECT_EQ(cert_install(form, CERT_SLOT_CERT), 1);
    std::string stored = file(CERT_SLOT_CERT);
    EXPECT_EQ(stored.substr(stored.size() - 25), "-----END CERTIFICATE-----");
    EXPECT_EQ(mode(CERT_SLOT_CERT), 0600u);
}

TEST_F(CertImport, Pkcs12BothKindsImportAndAWrongPasswordKeepsThePair) {
    struct {
        int nid;
        const char* what;
    } kinds[] = {{NID_pbe_WithSHA1And40BitRC2_CBC, "legacy RC2-40"}, {NID_aes_256_cbc, "AES"}};
    for (const auto& k : kinds) {
        std::string p12 = p12_bytes(k.nid, "pw");
        EXPECT_EQ(cert_import_pkcs12_data(p12.data(), p12.size(), "wrong"), 0) << k.what;
        EXPECT_EQ(file(CERT_SLOT_KEY), old_key) << k.what;
        EXPECT_EQ(file(CERT_SLOT_CERT), old_cert) << k.what;
        EXPECT_EQ(cert_import_pkcs12_data(p12.data(), p12.size(), "pw"), 1) << k.what;
        EXPECT_EQ(file(CERT_SLOT_CERT), pem_of_cert(other_cert)) << k.what;
        EVP_PKEY* key = key_of_file(cert_slot_path(CERT_SLOT_KEY));
        EXPECT_TRUE(cert_matches_key(other_cert, key)) << k.what;
        EVP_PKEY_free(key);
        EXPECT_EQ(mode(CERT_SLOT_KEY), 0600u);
        // Back to the first pair for the next kind.
        root.write_file(logical(CERT_SLOT_KEY).c_str(), old_key);
        root.write_file(logical(CERT_SLOT_CERT).c_str(), old_cert);
    }
}

TEST_F(CertImport, CaCertificatesGoUnderTheirHashAndSelfSignedBecomesRoot) {
    put_pem(pem_of_cert(other_cert));
    ASSERT_EQ(cert_install(form, CERT_SLOT_ROOT), 1);
    char name[32];
    snprintf(name, sizeof name, "/etc/certs/%08lx.0", X509_subject_name_hash(other_cert));
    EXPECT_TRUE(root.exists(name));
    EXPECT_EQ(root.read_file("/etc/certs/cert_root.pem").substr(0, 27),
              "-----BEGIN CERTIFICATE-----");
    EXPECT_EQ(cert_check_issuer(CERT_SLOT_ROOT, nullptr), 0);
    put_pem("not a certificate -----END CERTIFICATE-----");
    EXPECT_EQ(cert_install(form, CERT_SLOT_ROOT), 0);
    // Names from uploads stay inside the certificate directory.
    root.write_file("/victim", "x");
    EXPECT_EQ(cert_file_delete(CERT_SLOT_ROOT, "../../victim"), -1);
    EXPECT_TRUE(root.exists("/victim"));
    EXPECT_EQ(cert_file_delete(CERT_SLOT_ROOT, name + 11), 0);
}

TEST_F(Certs, FormSetAppendsWithSeparatorsAndRefusesBadIndex) {
    cert_form_set(form, CF_DC, "a", -1, 0, nullptr, 0);
    cert_form_set(form, CF_DC, "b", -1, 0, nullptr, 1);
    EXPECT_STREQ(cert_form_get(CF_DC), "a/b");
    cert_form_set(form, CF_SAN, "one", -1, 0, "DNS:", 0);
    cert_form_set(form, CF_SAN, "two", -1, 0, "DNS:", 1);
    EXPECT_STREQ(cert_form_get(CF_SAN), "DNS:one,DNS:two");
    EXPECT_EQ(cert_form_set(form, 40, "x", -1, 0, nullptr, 0), 0);
    const uint8_t bytes[] = {0x0a, 0xff};
    cert_form_set_hex(form, CF_KID, 1, bytes, 2, 0);
    EXPECT_STREQ(cert_form_get(CF_KID), "ff:0a");
}

} // namespace
