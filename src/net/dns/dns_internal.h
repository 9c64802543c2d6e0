// Pieces of the resolver shared between its units and its tests: the wire format and the cache.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"
#include "net/dns/dns.h"

constexpr size_t DNS_QUERY_MAX = 512;
// Most compression pointers followed while expanding one name.
constexpr int DNS_MAX_JUMPS = 16;

// Writes an A/IN query for name with the given id; returns its length, or 0 when the name is
// empty, has an empty or over-long label, or does not fit.
size_t dns_build_query(uint8_t* out, size_t capacity, const char* name, uint16_t id);
// Expands the name at *pos of the message (len bytes) into out as dotted text (NUL-ended).
// Pointers must point before the label they appear in and are followed at most DNS_MAX_JUMPS
// times. Returns the text length and moves *pos past the name, or -1 when it is malformed.
int dns_expand_name(const uint8_t* message, size_t len, size_t* pos, char* out, size_t out_size);

struct DnsAnswer {
    uint8_t address[4];
    uint32_t ttl;
};
// Checks a reply against the query that was sent (id, flags, question) and follows the answers
// from the queried name through CNAMEs to its A record. True with the address and its TTL.
bool dns_parse_reply(const uint8_t* reply, size_t len, const uint8_t* query, size_t query_len,
                     const char* name, DnsAnswer* answer);

struct DnsCacheEntry {
    char name[DNS_NAME_SIZE];
    uint8_t address[4];
    Ticks expiry; // 0: never used
};
// Enters an answer: the row of the same name, else an unused row, else the earliest expiry.
void dns_cache_enter(const char* name, const uint8_t address[4], uint32_t ttl);
// A valid row of exactly this name, or null.
const DnsCacheEntry* dns_cache_lookup(const char* name);
const DnsCacheEntry* dns_cache_row(int index);
void dns_cache_clear();

// The `dns` parameter: names are looked up at all.
bool dns_enabled();
