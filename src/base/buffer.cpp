// Buffer storage: allocation, release by kind, hand-over of ownership.
#include "base/buffer.h"

#include <cstdlib>

namespace {
constexpr uintptr_t BLOCK2K = 2048;
}

int buffer_alloc(Buffer* b, intptr_t size) {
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
    if (b->release) {
        void (*release)(Buffer*) = b->release;
        b->release = nullptr;
        release(b);
        b->flags &= ~(BUF_TPRING | BUF_PACKET | BUF_REQPOOL);
    }
    if (b->flags & BUF_BLOCK2K) {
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
    buffer_disown(from);
    from->length = 0;
}

int buffer_merge(Buffer* a, const Buffer* b) {
    if (a->base != b->base) return 0;
    uint32_t flags = a->flags ? a->flags : b->flags;
    void (*release)(Buffer*) = a->flags ? a->release : b->release;
    *a = *b;
    a->flags = flags;
    a->release = release;
    return 1;
}
