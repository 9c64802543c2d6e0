// Buffer: the one record by which chunks of data travel through the system.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/bit_list.h"

// The flags word of a Buffer has one owner: this list. Every bit is one line: the storage
// bits, which tell how the buffer's storage is released, and the marks that a tier above puts
// on the data a buffer carries (the operations below never read a mark). A tier that needs a
// mark takes a free bit here, named beside its owner, never a literal of its own. The enum and
// the check below are both made from this list, so two entries on one bit do not compile.
// clang-format off
#define BUFFER_FLAG_LIST(X) \
    X(BUF_PACKET, 0x1)     /* storage: packet buffer of the raw-frame pool */ \
    X(BUF_HEAP, 0x20)      /* storage: heap block, free(base) */ \
    X(BUF_REQPOOL, 0x800)  /* storage: item of a printer-port request pool */ \
    X(BUF_TPRING, 0x2000)  /* storage: slot of the ThinPrint receive ring */ \
    X(BUF_CONTROL, 0x4000) /* mark of the ports: a link's own packet, no job data */
// clang-format on

#define BUFFER_FLAG_ENUM_ENTRY(name, bit) name = bit,
enum BufferFlags : uint32_t {
    BUF_VIEW = 0x0, // no bit: does not own its storage
    BUFFER_FLAG_LIST(BUFFER_FLAG_ENUM_ENTRY)
};
#undef BUFFER_FLAG_ENUM_ENTRY

// Every entry of the list once: the check below keeps the bits single and apart.
#define BUFFER_FLAG_NAME(name, bit) name,
inline constexpr BufferFlags BUFFER_FLAG_TABLE[] = {BUFFER_FLAG_LIST(BUFFER_FLAG_NAME)};
#undef BUFFER_FLAG_NAME
static_assert(bits_apart(BUFFER_FLAG_TABLE, sizeof BUFFER_FLAG_TABLE / sizeof BUFFER_FLAG_TABLE[0]),
              "two Buffer flags share a bit");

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
