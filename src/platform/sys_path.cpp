// Maps the device's own absolute paths under DEVICE_ROOT.
#include "platform/platform.h"

#include <cstdlib>
#include <cstring>

namespace {

// True when path is prefix itself or lies below it.
bool under(const char* path, const char* prefix) {
    size_t n = strlen(prefix);
    return strncmp(path, prefix, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

bool is_mapped(const char* path) {
    if (strcmp(path, "/dev/null") == 0) return false;
    // The root itself is the device's (its directory listing shows the mapped folders).
    if (strcmp(path, "/") == 0) return true;
    static const char* const mapped[] = {"/dev", "/etc", "/var", "/tmp", "/flash"};
    for (const char* prefix : mapped)
        if (under(path, prefix)) return true;
    return strcmp(path, "/proc/product_params") == 0;
}

} // namespace

std::string sys_path(const char* logical) {
    if (!logical) return {};
    const char* root = getenv("DEVICE_ROOT");
    if (!root || !*root || logical[0] != '/' || !is_mapped(logical)) return logical;
    std::string out(root);
    while (!out.empty() && out.back() == '/')
        out.pop_back();
    return out + logical;
}
