// The packet pool of the transport: transaction packets sent and replies received live in
// these records while they are in use.
#include "printing/ports/dot4/dot4_session.h"

#include <cstring>

namespace {

Dot4Record g_records[DOT4_POOL_RECORDS];
Dot4Record* g_free[DOT4_POOL_RECORDS];
int g_free_count = -1; // -1: not yet stacked

void pool_init() {
    if (g_free_count >= 0) return;
    g_free_count = 0;
    for (int i = DOT4_POOL_RECORDS - 1; i >= 0; --i)
        g_free[g_free_count++] = &g_records[i];
}

void release_record(Buffer* b) {
    dot4_packet_put(reinterpret_cast<Dot4Record*>(b->base));
}

} // namespace

Dot4Record* dot4_packet_take() {
    pool_init();
    if (g_free_count == 0) return nullptr;
    Dot4Record* r = g_free[--g_free_count];
    r->pooled = 1;
    r->length = 0;
    return r;
}

void dot4_packet_put(Dot4Record* record) {
    pool_init();
    // Only a record handed out by the pool goes back, and only once.
    if (!record || !record->pooled || dot4_record_index(record) < 0) return;
    record->pooled = 0;
    g_free[g_free_count++] = record;
}

int dot4_record_index(const Dot4Record* record) {
    if (record < g_records || record >= g_records + DOT4_POOL_RECORDS) return -1;
    return int(record - g_records);
}

Dot4Record* dot4_record_at(int index) {
    if (index < 0 || index >= DOT4_POOL_RECORDS) return nullptr;
    return &g_records[index];
}

Buffer dot4_record_buffer(Dot4Record* record) {
    Buffer b;
    b.data = b.base = record->bytes;
    b.length = record->length;
    b.size = DOT4_RECORD_SIZE;
    b.flags = BUF_REQPOOL | BUF_CONTROL; // transactions and replies: no job data
    b.release = release_record;
    // The Buffer's base is the record's first byte, which is the record itself.
    static_assert(offsetof(Dot4Record, bytes) == 0);
    return b;
}
