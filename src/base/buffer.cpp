// Buffer storage: allocation, release by kind, hand-over of ownership.
#include "base/buffer.h"

#include <cstdlib>

int buffer_alloc(Buffer* b, intptr_t size) {
    // A size of 0 still asks for one byte, so a null result can only mean that memory ran short.
    auto* block = static_cast<uint8_t*>(malloc(size > 0 ? size : 1));
    if (!block) return 0;
    b->data = b->base = block;
    b->length = 0;
    b->size = size;
    b->flags = BUF_HEAP;
    return 1;
}

void buffer_release(Buffer* b) {
    if (b->release) {
        // Cleared before the call, so a second release does not run the callback twice.
        void (*release)(Buffer*) = b->release;
        b->release = nullptr;
        release(b);
        b->flags &= ~(BUF_TPRING | BUF_PACKET | BUF_REQPOOL);
    }
    if (b->flags & BUF_HEAP) {
        free(b->base);
        b->flags &= ~BUF_HEAP;
        b->data = b->base = nullptr;
        b->length = b->size = 0;
    }
}

void buffer_take(Buffer* to, Buffer* from) {
    buffer_release(to);
    *to = *from;
    // Both records now point at the same storage; only `to` may release it.
    buffer_disown(from);
    from->length = 0;
}
