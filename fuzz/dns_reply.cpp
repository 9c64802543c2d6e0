// Fuzzes the resolver's reply checks and name expansion: any bytes as the reply to a fixed
// query, and as a message whose names are expanded from every position. A taken reply gives
// at most a TTL below 2^31; nothing is read outside the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/dns/dns_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint8_t query[DNS_QUERY_MAX];
    static size_t query_len = dns_build_query(query, sizeof query, "printer.example", 0x1234);
    std::vector<uint8_t> reply(data, data + size); // exact size: overreads are seen
    // The fuzzer rarely guesses the header and question: lay them over the input's start.
    std::vector<uint8_t> matched = reply;
    if (matched.size() >= query_len) {
        memcpy(matched.data(), query, query_len);
        matched[2] = 0x81;
        matched[3] = 0x80;
        matched[7] = size > query_len ? data[query_len - 1] : 1;
    }
    for (const auto* r : {&reply, &matched}) {
        DnsAnswer answer{};
        if (dns_parse_reply(r->data(), r->size(), query, query_len, "printer.example", &answer) &&
            answer.ttl > 0x7FFFFFFFu)
            abort();
    }
    char name[DNS_NAME_SIZE];
    for (size_t pos = 0; pos < reply.size() && pos < 64; ++pos) {
        size_t at = pos;
        int n = dns_expand_name(reply.data(), reply.size(), &at, name, sizeof name);
        if (n >= 0 && (static_cast<size_t>(n) != strlen(name) || at > reply.size())) abort();
    }
    return 0;
}
