// The resolvers, with literal addresses answered without them.
#include "io/resolver.h"
#include "kernel/registry.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "base/ipv4_text.h"

namespace {
Registry<Resolver> g_resolvers{"resolver"};
} // namespace

bool resolver_add(Resolver* resolver) {
    return g_resolvers.add(resolver);
}

void resolver_remove(Resolver* resolver) {
    g_resolvers.remove(resolver);
}

bool resolver_installed() {
    return g_resolvers.first_with(&Resolver::resolve) != nullptr;
}

int resolve_host(const char* name, uint8_t ipv4[4], bool* is_ipv6) {
    *is_ipv6 = false;
    if (!name || !*name) return -1;
    unsigned char v6[16];
    // Literals are tried before the resolver, so they work even when none is installed.
    if (inet_pton(AF_INET, name, ipv4) == 1 || ipv4_parse_decimal(name, ipv4)) return 0;
    // The parsed bytes in v6 are dropped and only the flag goes back; a caller that needs the IPv6
    // address parses the name again, as resolve_host_record does.
    if (inet_pton(AF_INET6, name, v6) == 1) {
        *is_ipv6 = true;
        return 0;
    }
    const Resolver* resolver = g_resolvers.first_with(&Resolver::resolve);
    if (!resolver) return -1;
    return resolver->resolve(name, ipv4, is_ipv6) == 0 ? 0 : -1;
}

int resolve_host_ipv4(const char* name, uint8_t ipv4[4]) {
    // Resolving into a local copy leaves the caller's ipv4 untouched when the lookup fails or
    // gives an IPv6 address.
    uint8_t address[4] = {0, 0, 0, 0};
    bool is_ipv6 = false;
    if (resolve_host(name, address, &is_ipv6) != 0 || is_ipv6) return -1;
    memcpy(ipv4, address, 4);
    return 0;
}

void resolve_host_record(HostAddr* record) {
    // Cleared before any return, so a record resolved again never keeps an earlier result.
    memset(record->ipv4, 0, 4);
    record->ipv6 = 0;
    if (!record->name || !*record->name) return;
    record->addr6 = sockaddr_in6{};
    record->addr6.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, record->name, &record->addr6.sin6_addr) == 1) {
        record->ipv6 = 1;
        return;
    }
    uint8_t address[4];
    if (resolve_host_ipv4(record->name, address) == 0) memcpy(record->ipv4, address, 4);
}
