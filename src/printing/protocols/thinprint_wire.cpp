// ThinPrint wire records: the command header, the packet header, the job information block
// and the decompression of a packet.
#include <zlib.h>

#include "printing/protocols/thinprint.h"

namespace {

constexpr int PRINTER_NUMBER_MAX = 8; // 1 to 8 select lp1 to lp8

uint16_t word16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t word32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The text at `offset` when it lies inside the block and ends there, else null.
const char* text_at(const uint8_t* block, size_t length, size_t offset) {
    if (offset >= length) return nullptr;
    for (size_t k = offset; k < length; ++k)
        if (block[k] == 0) return reinterpret_cast<const char*>(block + offset);
    return nullptr;
}

} // namespace

TpCommandHeader tp_read_command(const uint8_t (&header)[TP_HEADER_SIZE]) {
    TpCommandHeader h;
    // The number as the number it is: leading zeros of any count; once it passes 8 it stays
    // above (and selects lp1) without overflowing.
    int number = 0;
    for (size_t k = 0; k < TP_COMMAND_OFFSET && header[k] >= '0' && header[k] <= '9'; ++k)
        if (number <= PRINTER_NUMBER_MAX) number = number * 10 + (header[k] - '0');
    h.printer = number >= 1 && number <= PRINTER_NUMBER_MAX ? number - 1 : 0;
    h.command = word32(header + TP_COMMAND_OFFSET);
    return h;
}

int32_t tp_packet_length(const uint8_t (&header)[TP_PACKET_HEADER_SIZE]) {
    uint32_t length = word32(header + 2);
    return length > static_cast<uint32_t>(TP_BLOCK_SIZE) ? -1 : static_cast<int32_t>(length);
}

bool tp_job_info_parse(const uint8_t* block, size_t length, TpJobInfo* info) {
    if (length < TP_JOB_INFO_MIN || word16(block) != length) return false;
    const char* texts[4];
    for (int k = 0; k < 4; ++k) {
        texts[k] = text_at(block, length, word16(block + 4 + 2 * k));
        if (!texts[k]) return false;
    }
    info->refused = word16(block + 2) != 0;
    info->user = texts[0];
    info->name = texts[1];
    info->host = texts[3];
    return true;
}

int32_t tp_decompress(uint8_t* out, int32_t capacity, const uint8_t* in, int32_t length) {
    if (capacity <= 0 || length <= 0) return -1;
    uLongf produced = static_cast<uLongf>(capacity);
    if (uncompress(out, &produced, in, static_cast<uLong>(length)) != Z_OK) return -1;
    return static_cast<int32_t>(produced);
}
