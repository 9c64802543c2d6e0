// Host name resolution: the one resolver (the DNS client) installs itself here, and every
// subsystem that turns a configured host name into an address asks through resolve_host.
#pragma once
#include <cstdint>

struct Resolver {
    // 0 with ipv4 filled (network order) or *is_ipv6 set; -1 when the name does not resolve.
    int (*resolve)(const char* name, uint8_t ipv4[4], bool* is_ipv6);
};

// Installs the one resolver (null: none; only literal addresses are known then).
void resolver_install(const Resolver* resolver);
bool resolver_installed();
// Literal IPv4 and IPv6 addresses are taken as they stand; names go to the resolver.
// 0 with ipv4 filled or *is_ipv6 set; -1 when it does not resolve (or nobody resolves).
int resolve_host(const char* name, uint8_t ipv4[4], bool* is_ipv6);
// IPv4 only: 0 with ipv4 filled; -1 for an unknown name or one that gives an IPv6 address.
int resolve_host_ipv4(const char* name, uint8_t ipv4[4]);
