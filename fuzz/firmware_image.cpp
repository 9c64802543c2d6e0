// Fuzzes a firmware image received through the partition in firmware mode: the header
// check, the collection of header, data and trailing signature, the check sum and the
// signature check at the end. Input: a flags byte, a chunk-size byte, then the image.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "firmware/firmware.h"
#include "params/params.h"
#include "fuzz_root.h"

namespace {

constexpr uint32_t kProject = 314;
constexpr uint32_t kHwMajor = 2, kHwMinor = 1;

// An installed verification key makes every image need a signature, which the fuzzer
// cannot forge: no image ever reaches the flash task.
const char kPublicKey[] = "-----BEGIN PUBLIC KEY-----\n"
                          "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE8uMko9WuDDJiOJzC8ux+qvjQXnFI\n"
                          "/DirtxlSYUb2AGg0k/2yDgqroriUhOw9YFTMF4pgGD1C7Vdyxu+neNeXiw==\n"
                          "-----END PUBLIC KEY-----\n";

constexpr uint8_t kFixCrc = 0x01;    // store the data's CRC in the header first
constexpr uint8_t kFixHeader = 0x02; // make magic, type and one compatibility word right

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string root = fuzz_device_root({"/etc", "/etc/certs", "/flash"});
    FILE* f = fopen((root + FW_VERIFY_KEY).c_str(), "w");
    if (!f) return 0;
    fputs(kPublicKey, f);
    fclose(f);
    g_product.hw_project = kProject;
    g_product.hw_major = kHwMajor;
    g_product.hw_minor = kHwMinor;
    g_fw_partition_size = 64 * 1024; // header lengths beyond it are refused early
    fw_receive_install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    uint8_t flags = data[0];
    size_t chunk = size_t(data[1]) + 1;
    std::vector<uint8_t> image(data + 2, data + size);
    if ((flags & kFixHeader) && image.size() >= FW_HEADER_SIZE) {
        store_be32(image.data(), FW_MAGIC);
        store_be32(image.data() + 4, FW_TYPE_RTFS);
        uint32_t word = (device_hw_version() << 24) | kProject;
        uint8_t* w = image.data() + FW_COMPAT_OFFSET;
        w[0] = uint8_t(word), w[1] = uint8_t(word >> 8), w[2] = uint8_t(word >> 16);
        w[3] = uint8_t(word >> 24);
    }
    if ((flags & kFixCrc) && image.size() >= FW_HEADER_SIZE) {
        size_t length = load_be32(image.data() + 12);
        size_t have = image.size() - FW_HEADER_SIZE;
        if (length <= have)
            store_be32(image.data() + 8, crc32_update(0, image.data() + FW_HEADER_SIZE, length));
    }

    int handle = partition_open(PARTITION_FIRMWARE | PARTITION_WRITE);
    if (handle < 0) __builtin_trap(); // the previous input left the partition held
    for (size_t at = 0; at < image.size(); at += chunk) {
        size_t n = image.size() - at < chunk ? image.size() - at : chunk;
        if (partition_write(handle, image.data() + at, n, 0) < 0) break;
    }
    uint8_t header[FW_HEADER_SIZE];
    partition_control(handle, 2, header);
    partition_close(handle);
    if (partition_mode() != 0) __builtin_trap(); // an image passed without a signature
    lock_file_remove();
    return 0;
}
