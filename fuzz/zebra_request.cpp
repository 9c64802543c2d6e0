// Fuzzes the Zebra discovery request parser: nothing is read outside the bytes given, and a
// taken request has a known command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/zebra/zebra.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t own_tail[3] = {0x0A, 0x1B, 0x2C};
    std::vector<uint8_t> message(data, data + size); // exact size: overreads are seen
    // The fuzzer rarely guesses the request bytes: lay them over the input's start too.
    std::vector<uint8_t> framed = message;
    if (framed.size() >= 3) {
        framed[0] = 0x2E;
        framed[1] = 0x2C;
        framed[2] = 0x3A;
    }
    for (const auto* m : {&message, &framed}) {
        ZebraRequest r;
        if (zebra_parse_request(m->data(), m->size(), own_tail, &r) &&
            (r.command < ZEBRA_DISCOVER || r.command > ZEBRA_RESTART))
            abort();
    }
    return 0;
}
