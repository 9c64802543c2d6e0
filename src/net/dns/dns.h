// The DNS stub resolver: single A queries over UDP to the configured name servers, CNAME
// answers followed within the reply, and a small cache of answers for their lifetime.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int DNS_CACHE_ROWS = 8;
constexpr size_t DNS_NAME_SIZE = 256;

// 1 with the IPv4 address (network order) in out, or 0. Dotted addresses need no DNS.
int dns_resolve(const char* name, uint8_t out[4]);
// Asks the name servers (only from a task); 1 with the address, or 0.
int dns_query(const char* name, uint8_t out[4]);
// The "DNS Cache" section: mode 2 HTML, else text. Returns the length (cut to capacity).
int dns_cache_page(char* buffer, size_t capacity, int mode);
struct Resolver;
// This client as the resolver every subsystem resolves through (the composition root adds it).
Resolver* dns_resolver();
// Stores a name server a DHCP server hands out as dns_primary (index 0) or dns_secondary
// (index 1); params_set's result, -3 for another index.
int dns_store_server(int index, const uint8_t address[4]);
// Stores the domain a DHCP server hands out as dns_domain; params_set's result.
int dns_store_domain(const char* domain);
