// The installed resolver, with literal addresses answered without it.
#include "io/resolver.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

namespace {
const Resolver* g_resolver = nullptr;

// The device's own form of an address, "192.000.002.001": four decimal groups of one to three
// digits, leading zeros meaning nothing (inet_pton refuses them, inet_aton reads octal).
bool parse_padded_ipv4(const char* text, uint8_t out[4]) {
    uint8_t v[4];
    const char* p = text;
    for (int group = 0; group < 4; ++group) {
        unsigned value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
            ++digits;
        }
        if (digits == 0 || value > 255) return false;
        v[group] = static_cast<uint8_t>(value);
        if (group < 3 && *p++ != '.') return false;
    }
    if (*p != '\0') return false;
    memcpy(out, v, 4);
    return true;
}
} // namespace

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
    if (inet_pton(AF_INET, name, ipv4) == 1 || parse_padded_ipv4(name, ipv4)) return 0;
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

void resolve_host_record(HostAddr* record) {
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

const char* host_display_name(HostAddr* record) {
    if (record->ipv6 && record->name) return record->name;
    if (resolver_installed() && g_resolver->name_of) {
        if (const char* name = g_resolver->name_of(record->ipv4)) return name;
    }
    const uint8_t* a = record->ipv4;
    snprintf(record->display, sizeof record->display, "%03d.%03d.%03d.%03d", a[0], a[1], a[2],
             a[3]);
    return record->display;
}
