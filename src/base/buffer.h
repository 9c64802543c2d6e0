// Buffer: the one record by which chunks of data travel through the system.
#pragma once
#include <cstdint>

// How a Buffer's storage is released (flags word).
enum BufferFlags : uint32_t {
    BUF_VIEW = 0x0,      // does not own its storage
    BUF_PACKET = 0x1,    // packet buffer of the raw-frame pool
    BUF_HEAP = 0x20,     // heap block: free(base)
    BUF_REQPOOL = 0x800, // item of a printer-port request pool
    BUF_TPRING = 0x2000, // slot of the ThinPrint receive ring
};

struct Buffer {
    uint8_t* data = nullptr; // first unread byte
    intptr_t length = 0;     // bytes available from data
    intptr_t size = 0;       // bytes allocated
    uint8_t* base = nullptr; // start of the allocation
    uint32_t flags = 0;      // BufferFlags
    // Gives pooled storage (frame pool, request pool, ThinPrint ring) back to its owner; the
    // owner that hands the buffer out sets it. Null for views and heap blocks.
    void (*release)(Buffer* b) = nullptr;
};

// ---- Buffer operations ----------------------------------------------------------
// Heap block of `size` bytes: data = base = block, length 0, flags BUF_HEAP. 1, or 0 when short.
int buffer_alloc(Buffer* b, intptr_t size);
// Releases the storage: through the buffer's own release function when it has one (and then
// clears the pool flags), else by its flags (heap block). A view releases nothing.
void buffer_release(Buffer* b);
// Releases `to`, moves all of `from` into it; `from` keeps its words but loses ownership.
void buffer_take(Buffer* to, Buffer* from);
// The storage has a new owner: `b` keeps its words but releases nothing.
inline void buffer_disown(Buffer* b) {
    b->flags = 0;
    b->release = nullptr;
}
