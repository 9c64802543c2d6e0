// Fuzzes the Stream text readers of the line protocols. The input is a script: a flags
// byte (crlf_only), then pairs of (reader, buffer size) bytes up to a 0xFF, then the data,
// which the fake source hands out in chunks whose sizes the script's data bytes also pick.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_peer.h"
#include "io/fake_source.h"
#include "io/net.h"

namespace {

using Reader = void (*)(Stream* st, char* buffer, size_t size);
const Reader kReaders[] = {
    [](Stream* st, char* b, size_t n) { stream_read_line(st, b, n, 0); },
    [](Stream* st, char* b, size_t n) { stream_read_line(st, b, n, 1); },
    [](Stream* st, char*, size_t) { stream_skip_line(st, 0); },
    [](Stream* st, char*, size_t) { stream_skip_line(st, 1); },
    [](Stream* st, char* b, size_t n) { stream_read_value(st, b, n); },
    [](Stream* st, char* b, size_t n) { stream_read_word(st, b, n, 0); },
    [](Stream* st, char* b, size_t n) { stream_read_word(st, b, n, 1); },
    [](Stream* st, char* b, size_t n) { stream_read_host_token(st, b, n, 0); },
    [](Stream* st, char* b, size_t n) { stream_read_host_token(st, b, n, 1); },
    [](Stream* st, char* b, size_t n) { stream_read_token(st, b, n, 0); },
    [](Stream* st, char* b, size_t n) { stream_read_token(st, b, n, 1); },
    [](Stream* st, char*, size_t) { stream_skip_past(st, ':'); },
    [](Stream* st, char*, size_t) { stream_skip_to(st, "\r\n\r\n"); },
    [](Stream* st, char*, size_t) { stream_skip_to(st, "boundary="); },
};
constexpr size_t kReaderCount = sizeof kReaders / sizeof kReaders[0];

void run_reader(Stream* st, int which, size_t size) {
    std::vector<char> buffer(size ? size : 1); // exact size: ASan sees any write past it
    kReaders[size_t(which) % kReaderCount](st, size ? buffer.data() : nullptr, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int crlf_only = data[0] & 1;
    bool reply_code = data[0] & 2;
    size_t at = 1;
    std::vector<std::pair<int, size_t>> script;
    while (at + 1 < size && data[at] != 0xFF && script.size() < 64) {
        script.emplace_back(data[at], data[at + 1] % 80);
        at += 2;
    }
    if (at < size && data[at] == 0xFF) ++at;
    std::vector<std::string> parts = fuzz_chunks(data + at, size - at);

    if (reply_code) {
        FakeSource source(parts);
        Buffer buffer{};
        stream_read_reply_code(nullptr, &buffer, 0, &source.session);
        buffer_release(&buffer);
        return 0;
    }

    FakeStream fake(parts, crlf_only);
    // Readers in script order, then the script again until the data runs out.
    // A round that consumed nothing drops one byte, so every input ends.
    for (int round = 0; round < 4096 && !script.empty() && !fake.st.ended; ++round) {
        int32_t before = fake.st.consumed;
        for (const auto& [which, length] : script)
            run_reader(&fake.st, which, length);
        if (fake.st.consumed == before) stream_get_char(&fake.st);
    }
    return 0;
}
