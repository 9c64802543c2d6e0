// Fuzzes the HTTP request parser and body readers with a request as a client sends it. The
// first byte picks the default path, the body reader (blocks, reads of 1 or 7 bytes) and the
// input block size; the rest is the request, handed out in blocks of that size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/http_message.h"
#include "fuzz_root.h"
#include "io/fake_source.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct FuzzMessage : HttpMessage {
    FakeSource source;
    explicit FuzzMessage(std::vector<std::string> chunks) : source(std::move(chunks)) {
        stream.tls = &source.session;
    }
    int on_request_uri(int, const char* path) override {
        check(strlen(path) < 127);
        return 1;
    }
};

void check_fields(const HttpMessage& m) {
    check(strlen(m.job_name) < sizeof m.job_name && strlen(m.job_user) < sizeof m.job_user &&
          strlen(m.job_machine) < sizeof m.job_machine);
    check(strlen(m.referer) < sizeof m.referer && strlen(m.origin) < sizeof m.origin);
    check(strlen(m.boundary) < sizeof m.boundary);
    check(m.content_length >= -1);
}

// Reads the whole body in pieces of `how` bytes: never more than announced or the buffer holds.
void read_all(FuzzMessage* m, int how) {
    int64_t total = 0;
    if (m->content_type == HTTP_T_MULTIPART) {
        Buffer piece;
        if (m->peek_body(&piece, 0)) check(piece.length > 0 && piece.length <= m->body_left());
    }
    std::vector<uint8_t> buf(static_cast<size_t>(how)); // exact size for ASan
    int n;
    while ((n = m->read_body(buf.data(), buf.size())) > 0) {
        check(static_cast<size_t>(n) <= buf.size());
        total += n;
    }
    check(total == m->body_read);
    if (m->transfer_coding != HTTP_T_CHUNKED && m->content_type != HTTP_T_MULTIPART)
        check(m->body_read <= (m->content_length < 0 ? 0 : m->content_length));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static bool names = (fuzz_device_root({"/var/tmp"}), http_names_init(), true);
    (void)names;
    uint8_t control = data[0];
    size_t block = (control & 0x1F) + 1u;
    std::vector<std::string> chunks;
    for (size_t at = 1; at < size; at += block)
        chunks.emplace_back(reinterpret_cast<const char*>(data + at), std::min(block, size - at));
    FuzzMessage m(std::move(chunks));
    m.parse_request((control & 0x20) ? "ipp/lp1" : nullptr);
    check_fields(m);
    int how = (control & 0x40) ? 64 : (control >> 7) * 6 + 1;
    read_all(&m, how);
    return 0;
}
