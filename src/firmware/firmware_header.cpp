// The 128-byte firmware image header: words, compatibility list and the image check sum.
#include "firmware/firmware.h"
#include "params/params.h"

#include <array>
#include <cstring>

namespace {

// The table of the reflected CRC-32 polynomial 0xEDB88320.
std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        // Entry n is what eight shifts make of byte n, so crc32_update needs one lookup per byte
        // instead of eight steps.
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

const std::array<uint32_t, 256> kCrcTable = make_crc_table();

// Compatibility words are stored low byte first: 29 01 00 12 reads as 0x12000129, project 297 at
// hardware version 0x12.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

int image_magic_ok(const uint8_t* header) {
    return memcmp(header, "TQPR", 4) == 0;
}

int fw_header_compatible(const uint8_t* header, uint32_t project, uint32_t hw_version) {
    for (int i = 0; i < FW_COMPAT_WORDS; ++i) {
        // The list fills the header to its end: 68 + 15 * 4 = 128.
        uint32_t word = le32(header + FW_COMPAT_OFFSET + 4 * i);
        if ((word & 0xFFFFFF) == (project & 0xFFFFFF) && (word >> 24) == (hw_version & 0xFF))
            return 1;
    }
    return 0;
}

// Passing an earlier result as crc continues the sum over the next piece.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i)
        crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t device_hw_version() {
    // Major 1, minor 2 gives 18, or 0x12; the modulo keeps it to the 8 bits a compatibility word
    // has.
    return (g_product.hw_major * 16 + g_product.hw_minor) % 256;
}
