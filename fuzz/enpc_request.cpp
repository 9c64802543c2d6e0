// Fuzzes the ENPC request reader and the answers built for what it takes: nothing is read
// outside the bytes given, and a reply announces exactly the data it carries, within bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/enpc/enpc.h"

namespace {

EnpcDevice fuzz_device(int card_mode) {
    EnpcDevice d{};
    const uint8_t mac[6] = {0x00, 0x26, 0xAB, 0x0A, 0x1B, 0x2C};
    memcpy(d.mac, mac, 6);
    d.port = 0;
    d.model = "Stylus C88";
    d.device_id = "MFG:EPSON;CMD:ESCPL2;MDL:Stylus C88;CLS:PRINTER;";
    d.card_mode = card_mode;
    return d;
}

void check(const EnpcRequest& r, const EnpcAccess& access, int card_mode) {
    static uint8_t reply[ENPC_REPLY_MAX];
    EnpcAction action;
    size_t n = enpc_answer(r, fuzz_device(card_mode), access, reply, sizeof reply, &action);
    if (n < ENPC_HEADER || n > sizeof reply) abort();
    if (static_cast<size_t>(reply[12] << 8 | reply[13]) != n - ENPC_HEADER) abort();
    if (action.window_units > ENPC_WINDOW_MAX) abort();
    if (action.store_password && strlen(action.password) >= ENPC_PASSWORD_MAX) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> message(data, data + size); // exact size: overreads are seen
    // The fuzzer rarely guesses a matching data length: lay one over the input's copy too.
    std::vector<uint8_t> framed = message;
    if (framed.size() >= ENPC_HEADER) {
        size_t n = framed.size() - ENPC_HEADER;
        framed[12] = static_cast<uint8_t>(n >> 8);
        framed[13] = static_cast<uint8_t>(n);
    }
    for (const auto* m : {&message, &framed}) {
        EnpcRequest r;
        if (!enpc_read_request(m->data(), m->size(), &r)) continue;
        if (r.length != m->size() - ENPC_HEADER) abort();
        check(r, {"", false}, 0);
        check(r, {"secret", false}, 2);
        check(r, {"secret", true}, 3);
    }
    return 0;
}
