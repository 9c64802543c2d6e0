// The ThinPrint receive ring: four blocks in one pool, held by one print command at a time.
// A block leaves the ring as one Buffer and may travel on as several (the pieces written into
// the job); it comes back when the last of them is released.
#include <cstdlib>

#include "printing/protocols/thinprint.h"

namespace {

TpRing g_ring;

// The block a ring Buffer lies in, or -1 when it is none of the held pool's.
int block_of(const TpRing* ring, const Buffer* b) {
    if (!ring->pool || b->base < ring->pool) return -1;
    intptr_t offset = b->base - ring->pool;
    if (offset % TP_BLOCK_SIZE != 0 || offset / TP_BLOCK_SIZE >= TP_BLOCKS) return -1;
    return static_cast<int>(offset / TP_BLOCK_SIZE);
}

Buffer ring_buffer(uint8_t* block, intptr_t offset, intptr_t length) {
    Buffer b;
    b.base = block;
    b.data = block + offset;
    b.length = length;
    b.size = TP_BLOCK_SIZE;
    b.flags = BUF_TPRING;
    b.release = tp_ring_release;
    return b;
}

} // namespace

TpRing* tp_ring() {
    return &g_ring;
}

int tp_ring_acquire(TpRing* ring, int32_t timeout) {
    if (!lock_take(&ring->lock, timeout)) return 0;
    ring->pool = static_cast<uint8_t*>(malloc(static_cast<size_t>(TP_BLOCK_SIZE) * TP_BLOCKS));
    if (!ring->pool) {
        lock_release(&ring->lock);
        task_wait(0, TP_POOL_RETRY);
        return 0;
    }
    ring->holder = task_current_id();
    ring->free_count = TP_BLOCKS;
    for (int k = 0; k < TP_BLOCKS; ++k) {
        ring->free_list[k] = k;
        ring->refs[k] = 0;
    }
    return 1;
}

void tp_ring_release_all(TpRing* ring) {
    while (ring->free_count < TP_BLOCKS)
        task_wait(EV_PORT_IO, TP_BLOCK_WAIT);
    free(ring->pool);
    ring->pool = nullptr;
    ring->holder = -1;
    ring->free_count = 0;
    lock_release(&ring->lock);
}

int tp_ring_take(TpRing* ring, Buffer* out, int (*keep_alive)(void* session), void* session) {
    Ticks last_sign = clock_ticks();
    while (ring->free_count == 0) {
        task_wait(EV_PORT_IO, TP_BLOCK_WAIT);
        if (ring->free_count > 0) break;
        if (clock_ticks() - last_sign >= TP_KEEP_ALIVE) {
            if (keep_alive && keep_alive(session) < 0) return 0;
            last_sign = clock_ticks();
        }
    }
    int k = ring->free_list[--ring->free_count];
    ring->refs[k] = 1;
    *out = ring_buffer(ring->pool + static_cast<intptr_t>(k) * TP_BLOCK_SIZE, 0, 0);
    return 1;
}

void tp_ring_release(Buffer* b) {
    TpRing* ring = &g_ring;
    int k = block_of(ring, b);
    if (k < 0 || ring->refs[k] <= 0) return;
    if (--ring->refs[k] > 0) return;
    ring->free_list[ring->free_count++] = k;
    if (ring->holder >= 0) task_signal(ring->holder, EV_PORT_IO);
}

Buffer tp_ring_piece(const Buffer* block, intptr_t offset, intptr_t length) {
    int k = block_of(&g_ring, block);
    if (k < 0) return Buffer{};
    ++g_ring.refs[k];
    return ring_buffer(block->base, block->data - block->base + offset, length);
}

int tp_ring_free_count(const TpRing* ring) {
    return ring->free_count;
}
