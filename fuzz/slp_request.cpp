// Fuzzes the SLP service request parser and the reply built from what it took: nothing is
// read outside the bytes given, and the reply never exceeds its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/slp/slp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> message(data, data + size); // exact size: overreads are seen
    SlpQuery query;
    if (!slp_parse_request(message.data(), message.size(), &query)) return 0;
    if (query.has_name && strlen(query.name) > SLP_NAME_MAX) abort();
    SlpDevice device{};
    device.default_name = "PS-0A1B2C";
    device.product_name = "QEV PS1";
    SlpDecision decision = slp_decide(query, device);
    char url[SLP_MESSAGE_MAX];
    size_t n = slp_url(device, decision.address, url, sizeof url);
    uint8_t reply[SLP_MESSAGE_MAX];
    if (n && slp_build_reply(query, url, reply, sizeof reply) != 20 + n) abort();
    return 0;
}
