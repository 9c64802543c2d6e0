// Name to address: dotted addresses as they stand, then the cache, then the name servers;
// installed as the resolver every subsystem asks.
#include "net/dns/dns_internal.h"

#include "io/resolver.h"
#include "params/params.h"

#include <cctype>
#include <cstdio>

bool dns_enabled() {
    return g_params.dns != 0;
}

namespace {

// "%d.%d.%d.%d" with each number a byte and nothing after it.
bool parse_dotted(const char* name, uint8_t out[4]) {
    int n[4];
    int used = 0;
    if (sscanf(name, "%d.%d.%d.%d%n", &n[0], &n[1], &n[2], &n[3], &used) != 4) return false;
    if (name[used] != '\0') return false;
    for (int i = 0; i < 4; ++i) {
        if (n[i] < 0 || n[i] > 255) return false;
        out[i] = static_cast<uint8_t>(n[i]);
    }
    return true;
}

int resolve_for_others(const char* name, uint8_t ipv4[4], bool* is_ipv6) {
    *is_ipv6 = false;
    return dns_resolve(name, ipv4) ? 0 : -1;
}

} // namespace

int dns_resolve(const char* name, uint8_t out[4]) {
    if (!name || !*name) return 0;
    if (isdigit(static_cast<unsigned char>(name[0]))) return parse_dotted(name, out) ? 1 : 0;
    if (!dns_enabled()) return 0;
    if (const DnsCacheEntry* row = dns_cache_lookup(name)) {
        for (int i = 0; i < 4; ++i)
            out[i] = row->address[i];
        return 1;
    }
    return dns_query(name, out);
}

Resolver* dns_resolver() {
    static Resolver resolver{{}, resolve_for_others};
    return &resolver;
}
