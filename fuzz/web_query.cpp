// Fuzzes cgibin/configure's form processing: splitting, decoding and applying every field of
// a query (notification masks and lists, IPsec template lists, WEP and LRS keys), plus the
// key text parser and its display form.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_root.h"
#include "params/params.h"
#include "web/configure_form.h"
#include "web/http_connection.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_device_root({"/etc", "/var"});
    params_defaults();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= PAGE_QUERY_SIZE) size = PAGE_QUERY_SIZE - 1;
    std::vector<char> query(data, data + size);
    query.push_back('\0');
    static HttpConnection connection;
    form_apply_query(connection, query.data());

    uint8_t bytes[32];
    key_text_to_bytes(query.data(), bytes);
    char shown[200];
    int n = key_bytes_to_text(bytes, shown, sizeof shown, 32);
    if (n < 0 || static_cast<size_t>(n) >= sizeof shown || shown[n] != '\0') __builtin_trap();
    return 0;
}
