// Fuzzes the TBCP reply decoder with what a printer sends back, in pieces of any size on any
// port index: the output never runs past its block, and the quoting of the encoder is undone
// by the decoder (data encoded for TBCP and sent back after the set-up comes out unchanged).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fake_peer.h"
#include "printing/ports/ports_internal.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// One piece through a decoder of port p; the bytes that came out.
std::string decode(ReplyFilter* decoder, const std::string& piece) {
    Buffer record{};
    check(buffer_alloc(&record, intptr_t(piece.size()) + 1) == 1);
    memcpy(record.data, piece.data(), piece.size());
    record.length = intptr_t(piece.size());
    decoder->ops->convert(decoder, &record);
    check(record.length >= 0 && record.length <= record.size);
    std::string out(reinterpret_cast<const char*>(record.data), size_t(record.length));
    buffer_release(&record);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tbcp_state_reset();
    int port = size ? data[0] % PORT_COUNT : 0;
    ReplyFilter* decoder = tbcp_decoder_new(port);
    check(decoder != nullptr);
    for (const std::string& piece : fuzz_chunks(data, size))
        decode(decoder, piece);

    // Encoded for TBCP, then read back in TBCP mode: the data itself.
    tbcp_state_reset();
    std::string setup = "\x1b%-12345X\x01M";
    decode(decoder, setup);
    Buffer source{const_cast<uint8_t*>(data), intptr_t(size), intptr_t(size),
                  const_cast<uint8_t*>(data), 0};
    Buffer encoded{};
    tbcp_encode(&encoded, &source, 0x8);
    if (size) {
        check(encoded.length >= intptr_t(size) && encoded.length <= 2 * intptr_t(size));
        std::string wire(reinterpret_cast<const char*>(encoded.data), size_t(encoded.length));
        // The end-of-job byte 0x04 is a signal, not data: it only arrives quoted.
        std::string back = decode(decoder, wire);
        check(back == std::string(reinterpret_cast<const char*>(data), size));
    }
    buffer_release(&encoded);
    decoder->ops->destroy(decoder);
    return 0;
}
