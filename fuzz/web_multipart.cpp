// Fuzzes the multipart upload reader and the parameter file parser with a body as a client
// sends it. The first byte picks the input block size and whether the first part is read as
// a field; the rest is the body, its boundary "--b". Checks: the reader never consumes past
// the announced length, names and values stay within their buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/http_message.h"
#include "io/fake_source.h"
#include "web/upload_multipart.h"
#include "web/upload_params.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

int accept_all(const char* name, const char* value, int) {
    check(strlen(name) < PARAM_UPLOAD_NAME && strlen(value) < PARAM_UPLOAD_VALUE);
    return name[0] == 'f' ? -1 : 0;
}

void check_part(const MultipartPart& part) {
    check(strlen(part.name) < sizeof part.name && strlen(part.filename) < sizeof part.filename);
    check(strchr(part.filename, '/') == nullptr && strchr(part.filename, '\\') == nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t piece = 1 + (data[0] & 0x3f);
    bool as_field = (data[0] & 0x40) != 0;
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> chunks;
    for (size_t i = 0; i < body.size(); i += piece)
        chunks.push_back(body.substr(i, piece));
    FakeSource source(chunks);
    HttpMessage m;
    m.stream.tls = &source.session;
    m.content_type = HTTP_T_MULTIPART;
    m.content_length = static_cast<int32_t>(body.size());
    strcpy(m.boundary, "--b");

    MultipartReader reader(m);
    MultipartPart part;
    if (reader.first_part(&part)) {
        check_part(part);
        char value[16];
        if (as_field && reader.field_value(value, sizeof value)) {
            check(strlen(value) < sizeof value);
            while (reader.next_part(&part))
                check_part(part);
        } else {
            int64_t length = m.body_length();
            if (length > 0 && length <= static_cast<int64_t>(body.size())) {
                std::string file(static_cast<size_t>(length), '\0');
                size_t got = 0;
                while (got < file.size()) {
                    int n = reader.read_data(&file[got], file.size() - got);
                    if (n <= 0) break;
                    got += static_cast<size_t>(n);
                }
                param_text_apply(file.data(), got, accept_all);
                reader.closing_delimiter(false);
            }
        }
    }
    check(m.stream.consumed <= static_cast<int64_t>(body.size()));
    check(reader.left() >= 0);
    m.stream.tls = nullptr;
    MultipartPart loose;
    std::string text(body);
    if (multipart_disposition(text.c_str(), &loose)) check_part(loose);
    return 0;
}
