// The cache of resolved names: eight rows, each valid until its expiry tick.
#include "net/dns/dns_internal.h"

#include <cstring>

namespace {

// A fixed table shared by the functions here, with expiry 0 marking a free row. Lookups hand out
// pointers into it, so a later enter or clear can change what a caller still holds.
DnsCacheEntry g_cache[DNS_CACHE_ROWS];

bool valid(const DnsCacheEntry& row, Ticks now) {
    return row.expiry != 0 && now <= row.expiry;
}

DnsCacheEntry* row_for(const char* name) {
    // Expired rows match as well, so a renewed name reuses its old row instead of taking a second
    // one.
    for (auto& row : g_cache)
        if (row.expiry != 0 && strcmp(row.name, name) == 0) return &row;
    for (auto& row : g_cache)
        if (row.expiry == 0) return &row;
    DnsCacheEntry* earliest = &g_cache[0];
    for (auto& row : g_cache)
        if (row.expiry < earliest->expiry) earliest = &row;
    return earliest;
}

} // namespace

void dns_cache_enter(const char* name, const uint8_t address[4], uint32_t ttl) {
    DnsCacheEntry* row = row_for(name);
    strncpy(row->name, name, sizeof row->name - 1);
    row->name[sizeof row->name - 1] = '\0';
    memcpy(row->address, address, 4);
    // A ttl of 0 expires at the current tick, and valid still accepts the row during that tick.
    row->expiry = clock_ticks() + static_cast<Ticks>(ttl) * TICKS_PER_SECOND;
    if (row->expiry == 0) row->expiry = 1; // 0 marks an unused row
}

const DnsCacheEntry* dns_cache_lookup(const char* name) {
    Ticks now = clock_ticks();
    for (const auto& row : g_cache)
        if (valid(row, now) && strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

const DnsCacheEntry* dns_cache_row(int index) {
    if (index < 0 || index >= DNS_CACHE_ROWS) return nullptr;
    return &g_cache[index];
}

void dns_cache_clear() {
    memset(g_cache, 0, sizeof g_cache);
}
