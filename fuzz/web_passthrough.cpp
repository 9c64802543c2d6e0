// Fuzzes what the pass-through to the printer's own pages reads of a request: the port the
// path selects and the Basic credential of an Authorization header in the part of the request
// already received (checked against the device password, "admin" here). The first input line
// is the path; the rest is the received part of the request.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "params/params.h"
#include "fuzz_root.h"
#include "web/passthrough.h"

namespace {

bool names_authorization(const uint8_t* data, size_t size) {
    static const char NAME[] = "\nAuthorization:";
    size_t n = sizeof NAME - 1;
    for (size_t i = 0; i + n <= size; ++i)
        if (strncasecmp(reinterpret_cast<const char*>(data + i), NAME, n) == 0) return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_device_root({"/etc", "/var"});
    params_defaults();
    params_set("passwd", "admin", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const void* nl = memchr(data, '\n', size);
    size_t path_length = nl ? static_cast<size_t>(static_cast<const uint8_t*>(nl) - data) : size;
    std::string path(reinterpret_cast<const char*>(data), path_length);
    path.resize(strlen(path.c_str()));
    int port = passthrough_port_index(path.c_str());
    if (port < 0 || port > 7) __builtin_trap();

    // The received bytes from the path's line end on, alone so ASan sees a read past them.
    size_t start = nl ? path_length : size;
    size_t length = size - start;
    auto received = std::make_unique<uint8_t[]>(length ? length : 1);
    memcpy(received.get(), data + start, length);
    Buffer chunk{};
    chunk.data = received.get();
    chunk.length = static_cast<intptr_t>(length);
    if (passthrough_credential_ok(chunk) && !names_authorization(received.get(), length))
        __builtin_trap();
    return 0;
}
