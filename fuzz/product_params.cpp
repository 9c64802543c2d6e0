// Fuzzes the product data "/proc/product_params" as the daemon reads it before main: the
// file is written under the fuzz device root and read with read_product_params; the record
// then becomes the product, the parameters are loaded under its rules and listed, and the
// version path is written. Input: the file; after a line "\n#params\n" the rest is
// "/etc/params.dat" (records the product rules decide about, such as the port of a printer).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "params/params.h"
#include "fuzz_root.h"

namespace {

std::string g_root;
const char kSplit[] = "\n#params\n";

void write_file(const char* logical, const uint8_t* data, size_t size) {
    FILE* f = fopen((g_root + logical).c_str(), "wb");
    if (!f) __builtin_trap();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}

// A text field ends inside its array.
void check_text(const char* field, size_t size) {
    if (strnlen(field, size) >= size) __builtin_trap();
}

void check_record(const ProductParams& r) {
    check_text(r.product_name, sizeof r.product_name);
    check_text(r.default_name, sizeof r.default_name);
    check_text(r.device_types, sizeof r.device_types);
    if (r.usb_count > strlen(r.device_types)) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_root = fuzz_device_root({"/proc", "/etc", "/var", "/flash"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const uint8_t* end = data + size;
    const uint8_t* split = std::search(data, end, kSplit, kSplit + sizeof kSplit - 1);
    write_file("/proc/product_params", data, size_t(split - data));
    if (split != end) {
        const uint8_t* params = split + sizeof kSplit - 1;
        std::vector<uint8_t> image(PARAMS_FILE_SIZE, 0xFF); // the rest erased flash
        memcpy(image.data(), params, std::min(size_t(end - params), image.size()));
        write_file("/etc/params.dat", image.data(), image.size());
    } else {
        remove((g_root + "/etc/params.dat").c_str());
    }

    ProductParams record;
    int ignored = read_product_params(&record);
    if (ignored < 0) __builtin_trap(); // the file is there
    check_record(record);

    g_product = record;
    edition_flags_init();
    params_load();
    static char listing[64 * 1024];
    params_list(listing, sizeof listing, 1);
    params_list(listing, sizeof listing, 0);
    for (int k = 0; k < 8; ++k)
        params_list(listing, 200, 1, k, &g_params.lp[k]);
    char path[64];
    int n = version_path(path, sizeof path);
    if (n < 0 || size_t(n) >= sizeof path || strlen(path) != size_t(n)) __builtin_trap();
    edition_generic();
    return 0;
}
