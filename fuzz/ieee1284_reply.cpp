// Fuzzes what a parallel printer answers: the device-ID reply read in pieces from the reverse
// channel, the negotiation plan and the status lines, and the status table made from the
// status, mode and phase words the port reports.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "printing/ports/parallel/ieee1284.h"

namespace {

// The reverse channel: each read takes the next piece of the input, its length from the
// piece's first byte, cut to what the read asks for.
struct Reverse {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

long reverse_read(void* context, uint8_t* buffer, size_t n) {
    auto* r = static_cast<Reverse*>(context);
    if (n > IEEE1284_READ_MAX) __builtin_trap();
    if (r->pos >= r->size) return -1;
    size_t want = size_t(r->data[r->pos++]) * 8;
    size_t left = r->size - r->pos;
    size_t k = want < left ? want : left;
    if (k > n) k = n;
    memcpy(buffer, r->data + r->pos, k);
    r->pos += k;
    return long(k);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    uint8_t status = data[0];
    bool halvern = data[1] & 1;
    int word = int(data[2]) | int(data[3]) << 8;
    int plan = ieee1284_negotiate_plan(data[1] & 2, data[1] >> 4, data[1] & 4, data[4] & 7);
    if (plan < NEGOTIATE_ALREADY || plan > 0x10) __builtin_trap();
    int32_t status_word = lpt_port_status_word(status, halvern);
    if (status_word & ~(0x2 | 0x200 | 0x8000)) __builtin_trap();

    // Only the bytes given: ASan sees any read past them.
    auto copy = std::make_unique<uint8_t[]>(size);
    memcpy(copy.get(), data, size);
    Reverse reverse{copy.get() + 5, size - 5, 0};
    char id[512] = "old";
    int n = ieee1284_read_device_id(reverse_read, &reverse, id, sizeof id);
    if (n >= int(sizeof id) || (n >= 0 && size_t(n) != strlen(id))) __builtin_trap();
    if (n < 0 && strcmp(id, "old") != 0) __builtin_trap();

    LptStatusView view{status,           word, data[4] & 0x80 ? 5 : 0, int(data[4]) - 64, 0,
                       bool(data[1] & 8)};
    size_t room = 100 + data[1];
    auto page = std::make_unique<char[]>(room);
    int length = lpt_status_html(view, page.get(), room);
    if (length < 0 || size_t(length) >= room ||
        (length > 0 && strlen(page.get()) != size_t(length)))
        __builtin_trap();
    return 0;
}
