// Fuzzes the ThinPrint wire readers: the input's first 36 bytes are a command header, the next
// 10 a packet header; the rest is both a job information block and a packet's zlib data, and
// its text goes through the UTF-16 conversion of the printer list.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "printing/protocols/thinprint.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < TP_HEADER_SIZE + TP_PACKET_HEADER_SIZE) return 0;
    uint8_t header[TP_HEADER_SIZE];
    memcpy(header, data, sizeof header);
    TpCommandHeader h = tp_read_command(header);
    if (h.printer < 0 || h.printer > 7) __builtin_trap();
    uint8_t packet[TP_PACKET_HEADER_SIZE];
    memcpy(packet, data + TP_HEADER_SIZE, sizeof packet);
    int32_t length = tp_packet_length(packet);
    if (length > TP_BLOCK_SIZE) __builtin_trap();

    // Copied to exact size so that ASan sees any read past the block.
    std::vector<uint8_t> rest(data + TP_HEADER_SIZE + TP_PACKET_HEADER_SIZE, data + size);
    TpJobInfo info;
    if (tp_job_info_parse(rest.data(), rest.size(), &info)) {
        for (const char* text : {info.user, info.name, info.host}) {
            if (text < reinterpret_cast<const char*>(rest.data()) ||
                text + strlen(text) >= reinterpret_cast<const char*>(rest.data() + rest.size()))
                __builtin_trap();
        }
    }
    std::vector<uint8_t> out(TP_BLOCK_SIZE);
    int32_t in = static_cast<int32_t>(std::min(rest.size(), static_cast<size_t>(TP_BLOCK_SIZE)));
    if (tp_decompress(out.data(), TP_BLOCK_SIZE, rest.data(), in) > TP_BLOCK_SIZE) __builtin_trap();

    std::string text(reinterpret_cast<const char*>(rest.data()), rest.size());
    uint16_t wide[64];
    size_t bytes = utf8_to_utf16(text.c_str(), wide, 64);
    if (bytes > sizeof wide || bytes % 2 != 0) __builtin_trap();
    return 0;
}
