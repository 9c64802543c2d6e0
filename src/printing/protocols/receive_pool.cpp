// Receive blocks for print data, reused: a connection's data lands in a block taken from the
// pool, the block travels to the port, and the port hands it back once written.
#include <cstdlib>

#include "printing/ports/ports.h"
#include "printing/protocols/raw_tcp.h"

namespace {

uint8_t* g_free[RECEIVE_POOL_KEEP];
int g_free_count = 0;

// The port is done with a block: kept for the next read, freed when the pool is full.
void give_back(Buffer* record) {
    if (!record->base) return; // already released
    if (g_free_count < RECEIVE_POOL_KEEP)
        g_free[g_free_count++] = record->base;
    else
        free(record->base);
    *record = Buffer{};
}

} // namespace

int receive_block_take(Buffer* b) {
    uint8_t* block =
        g_free_count > 0 ? g_free[--g_free_count] : static_cast<uint8_t*>(malloc(RECEIVE_BLOCK));
    if (!block) return 0;
    b->data = b->base = block;
    b->length = 0;
    b->size = RECEIVE_BLOCK;
    b->flags = BUF_REQPOOL;
    b->release = give_back; // wherever it is released, the block comes back here
    return 1;
}

void receive_block_return(Buffer* b) {
    give_back(b);
}

int receive_pool_free_count() {
    return g_free_count;
}
