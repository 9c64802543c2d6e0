// Buffer storage: allocation, release by kind, hand-over of ownership.
#include "core/net/buffer.h"

#include <cstdlib>

#include "net/frame/frame_pool.h"

// Gives a Buffer its storage and takes it back according to the ownership bits in flags, so a
// record with no bits set frees nothing. buffer_take moves those bits along with the storage.
void (*buffer_tp_ring_release)(Buffer* b) = nullptr;

namespace {
constexpr uintptr_t BLOCK2K = 2048;
}

int buffer_alloc(Buffer* b, intptr_t size) {
    // malloc(0) may return null, which would read as a failure here.
    auto* block = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
    if (!block) return 0;
    b->data = b->base = block;
    b->length = 0;
    b->size = size;
    b->flags = BUF_HEAP;
    return 1;
}

int buffer_alloc_block2k(Buffer* b) {
    auto* block = static_cast<uint8_t*>(aligned_alloc(BLOCK2K, BLOCK2K));
    if (!block) return 0;
    b->data = b->base = block;
    b->length = 0;
    b->size = BLOCK2K;
    b->flags = BUF_BLOCK2K;
    return 1;
}

void buffer_release(Buffer* b) {
    if (b->flags & BUF_TPRING) {
        if (buffer_tp_ring_release) buffer_tp_ring_release(b);
        b->flags &= ~BUF_TPRING;
    }
    if (b->flags & BUF_PACKET) {
        frame_pool_put(b->data ? b->data : b->base);
        b->flags &= ~BUF_PACKET;
    }
    if (b->flags & BUF_BLOCK2K) {
        // data may have advanced since the allocation, so rounding down finds the block: 0x5810
        // becomes 0x5800. data must still lie inside the block.
        free(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(b->data) & ~(BLOCK2K - 1)));
        b->flags &= ~BUF_BLOCK2K;
        b->length = 0;
    } else if (b->flags & BUF_HEAP) {
        free(b->base);
        b->flags &= ~BUF_HEAP;
        b->data = b->base = nullptr;
        b->length = b->size = 0;
    }
}

void buffer_take(Buffer* to, Buffer* from) {
    buffer_release(to);
    *to = *from;
    from->flags = 0;
    from->length = 0;
}

int buffer_merge(Buffer* a, const Buffer* b) {
    if (a->base != b->base) return 0;
    // a adopts b's position and length but keeps its own ownership bits when it has some.
    uint32_t flags = a->flags ? a->flags : b->flags;
    *a = *b;
    a->flags = flags;
    return 1;
}
