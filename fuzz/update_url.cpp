// Fuzzes the firmware update URL (`dyn_update_url` and the proxy URL) as update_url_parse
// reads it. A URL taken must give a host and path that are safe in a request line and a
// Host header, and written back out it must parse to the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "update/update.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool safe_in_request(const char* text) {
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F || *p == ' ') return false;
    return true;
}

bool same(const UpdateUrl& a, const UpdateUrl& b) {
    return strcmp(a.scheme, b.scheme) == 0 && strcmp(a.host, b.host) == 0 && a.port == b.port &&
           strcmp(a.path, b.path) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string text(reinterpret_cast<const char*>(data), size); // up to the first NUL
    UpdateUrl url;
    if (!update_url_parse(text.c_str(), &url)) return 0;

    check(strcmp(url.scheme, "http:") == 0 || strcmp(url.scheme, "ftp:") == 0);
    check(strnlen(url.host, sizeof url.host) < sizeof url.host);
    check(strnlen(url.path, sizeof url.path) < sizeof url.path);
    check(url.host[0] != '\0' && !strpbrk(url.host, ":/"));
    check(url.port != 0);
    check(safe_in_request(url.host) && safe_in_request(url.path));

    std::string again =
        std::string(url.scheme) + "//" + url.host + ":" + std::to_string(url.port) + "/" + url.path;
    UpdateUrl back;
    check(update_url_parse(again.c_str(), &back) == 1);
    check(same(url, back));
    return 0;
}
