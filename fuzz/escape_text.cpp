// Fuzzes the escape-coded parameter texts: the job wrapping texts (job start and end, search
// and replace: a backslash and three decimal digits give one byte) as decode_escapes reads
// them, and the mail signature (backslash n and r) as the parameter file gives it.
// Input: a capacity byte, then the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "params/params.h"
#include "printing/lp/lp.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// decode_escapes into a destination of exactly `capacity` bytes (ASan sees a write past it).
std::string decode(const char* text, size_t capacity) {
    auto out = std::make_unique<uint8_t[]>(capacity ? capacity : 1);
    size_t n = decode_escapes(capacity ? out.get() : nullptr, text, capacity);
    check(n <= capacity && n <= strlen(text));
    return std::string(reinterpret_cast<char*>(out.get()), n);
}

// Each byte as its three-digit code.
std::string encoded(const std::string& bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        char code[5] = {'\\', char('0' + c / 100), char('0' + c / 10 % 10), char('0' + c % 10)};
        text += code;
    }
    return text;
}

// The signature as the listing shows it: line ends written as backslash n and r.
std::string listed_signature(const char* value) {
    std::string text;
    for (const char* p = value; *p; ++p)
        text += *p == '\n' ? "\\n" : *p == '\r' ? "\\r" : std::string(1, *p);
    return text;
}

// The signature record applied from a parameter file image; its stored value, or null.
const char* apply_signature(const std::string& value) {
    std::vector<uint8_t> image(PARAMS_FILE_SIZE, 0xFF);
    std::string record = std::string("nf_smtp_sign") + '\0' + value + '\0';
    if (record.size() > image.size()) return nullptr;
    memcpy(image.data(), record.data(), record.size());
    if (params_apply_file(image.data(), false) != 0) return nullptr;
    return g_params.nf_smtp_sign;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    params_defaults();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    size_t capacity = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* c_text = text.c_str(); // up to the first NUL, as a parameter value
    std::string bytes = decode(c_text, capacity);
    if (!strchr(c_text, '\\')) check(bytes == std::string(c_text).substr(0, capacity));
    // Any bytes, written as codes, decode to themselves.
    std::string raw = text.substr(0, capacity);
    check(decode(encoded(raw).c_str(), capacity) == raw);

    // A stored signature shown in the listing's form and read back is the same signature.
    if (const char* stored = apply_signature(c_text)) {
        std::string first = stored;
        const char* again = apply_signature(listed_signature(first.c_str()));
        check(again && first == again);
    }
    return 0;
}
