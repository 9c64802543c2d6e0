// Host name resolution: the resolver (the DNS client) is added here, and every subsystem that
// turns a configured host name into an address asks through resolve_host.
#pragma once
#include <cstdint>
#include <netinet/in.h>

#include "kernel/kernel.h"

struct Resolver : Node {
    // 0 with ipv4 filled (network order) or *is_ipv6 set; -1 when the name does not resolve.
    int (*resolve)(const char* name, uint8_t ipv4[4], bool* is_ipv6) = nullptr;
};

// A server parameter's address, resolved from the parameter's text.
struct HostAddr {
    const char* name = nullptr; // the parameter's text
    uint32_t ipv6 = 0;          // the name is an IPv6 address (in addr6)
    uint8_t ipv4[4] = {0, 0, 0, 0};
    sockaddr_in6 addr6{}; // family AF_INET6, port 0
};

// Adds the resolver (kept by the caller); false when one is added already. Without one only
// literal addresses are known.
bool resolver_add(Resolver* resolver);
void resolver_remove(Resolver* resolver);
bool resolver_installed();
// Literal IPv4 and IPv6 addresses are taken as they stand; names go to the resolver.
// 0 with ipv4 filled or *is_ipv6 set; -1 when it does not resolve (or nobody resolves).
int resolve_host(const char* name, uint8_t ipv4[4], bool* is_ipv6);
// IPv4 only: 0 with ipv4 filled; -1 for an unknown name or one that gives an IPv6 address.
int resolve_host_ipv4(const char* name, uint8_t ipv4[4]);
// Fills the record from its name: an IPv6 literal marks it IPv6, anything else resolves to
// an IPv4 address (0.0.0.0 when it does not).
void resolve_host_record(HostAddr* record);
