// The installed resolver, with literal addresses answered without it.
#include "io/resolver.h"

#include <arpa/inet.h>
#include <cstring>

namespace {
const Resolver* g_resolver = nullptr;
}

void resolver_install(const Resolver* resolver) {
    g_resolver = resolver;
}

bool resolver_installed() {
    return g_resolver && g_resolver->resolve;
}

int resolve_host(const char* name, uint8_t ipv4[4], bool* is_ipv6) {
    *is_ipv6 = false;
    if (!name || !*name) return -1;
    unsigned char v6[16];
    if (inet_pton(AF_INET, name, ipv4) == 1) return 0;
    if (inet_pton(AF_INET6, name, v6) == 1) {
        *is_ipv6 = true;
        return 0;
    }
    if (!resolver_installed()) return -1;
    return g_resolver->resolve(name, ipv4, is_ipv6) == 0 ? 0 : -1;
}

int resolve_host_ipv4(const char* name, uint8_t ipv4[4]) {
    uint8_t address[4] = {0, 0, 0, 0};
    bool is_ipv6 = false;
    if (resolve_host(name, address, &is_ipv6) != 0 || is_ipv6) return -1;
    memcpy(ipv4, address, 4);
    return 0;
}
