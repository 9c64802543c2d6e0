// Fuzzes the certificate pages' upload reader with a multipart body as a client sends it. The
// first byte picks the input block size and which page's names apply (certificate page with its
// text and PKCS#12 parts, or the CA page with the certificate part only); the rest is the body,
// its boundary "--b". Checks: the result is one of the reader's answers, a certificate lands in
// the form only with a fitting PEM text, the text values stay within their buffers and the
// reader never consumes past the announced length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "io/fake_source.h"
#include "net/certs/certs.h"
#include "web/cert_pages.h"
#include "web/http_connection.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

const char* const CERT_NAMES[] = {"cert_file", "PrivateKeyPWD", "pkcs12_req",
                                  "sub_load",  "not used",      "ttt"};
const int CERT_KINDS[] = {CERT_PART_CERT, CERT_PART_TEXT, CERT_PART_PKCS12,
                          CERT_PART_TEXT, CERT_PART_TEXT, CERT_PART_TEXT};
const char* const CA_NAMES[] = {"cert_file"};
const int CA_KINDS[] = {CERT_PART_CERT};

void check_form(int result) {
    CertForm* form = cert_form_current();
    if (result != CERT_UPLOAD_CERT) return;
    check(form != nullptr);
    check(form->pem_length > 0 && static_cast<size_t>(form->pem_length) < CERT_PEM_SIZE);
    check(memcmp(form->pem, "-----BEGIN CERTIFICATE-----\r\n", 29) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_device_root({"/etc/certs", "/var"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t piece = 1 + (data[0] & 0x3f);
    bool ca_page = (data[0] & 0x40) != 0;
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> chunks;
    for (size_t i = 0; i < body.size(); i += piece)
        chunks.push_back(body.substr(i, piece));
    FakeSource source(chunks);
    HttpConnection c;
    c.stream.tls = &source.session;
    c.content_type = HTTP_T_MULTIPART;
    c.content_length = static_cast<int32_t>(body.size());
    c.body_start = 0;
    strcpy(c.boundary, "--b");

    char values[6][CERT_TEXT_VALUE];
    memset(values, 'x', sizeof values);
    for (auto& v : values)
        v[CERT_TEXT_VALUE - 1] = '\0';
    int result = ca_page ? cert_multipart_read(c, 4, 1, CA_NAMES, CA_KINDS, values)
                         : cert_multipart_read(c, 10, 6, CERT_NAMES, CERT_KINDS, values);
    check(result >= CERT_UPLOAD_NOTHING && result <= CERT_UPLOAD_PKCS12_BAD);
    check_form(result);
    for (auto& v : values)
        check(memchr(v, '\0', CERT_TEXT_VALUE) != nullptr);
    check(c.stream.consumed <= static_cast<int64_t>(body.size()));
    cert_form_free();
    c.stream.tls = nullptr;
    buffer_release(&c.stream.chunk);
    return 0;
}
