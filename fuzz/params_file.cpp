// Fuzzes the parameter file image: the record walk (param_records_end), applying every
// record to the table (params_apply_file) and listing the result.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/partition.h"
#include "params/params.h"
#include "fuzz_root.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_device_root({"/etc", "/var"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The walk over an image of exactly the input's size (ASan sees any read past it).
    std::vector<uint8_t> exact(data, data + size);
    size_t end = param_records_end(exact.data(), exact.size());
    if (end > size) __builtin_trap();

    // The loader always sees a whole file: the input, then erased flash (0xFF).
    std::vector<uint8_t> image(PARAMS_FILE_SIZE, 0xFF);
    memcpy(image.data(), data, size < image.size() ? size : image.size());
    params_defaults();
    params_apply_file(image.data(), false);
    params_apply_file(image.data(), true);

    static char listing[64 * 1024];
    params_list(listing, sizeof listing, 1);
    params_list(listing, 100, 0, 1, &g_params.lp[1]);
    return 0;
}
