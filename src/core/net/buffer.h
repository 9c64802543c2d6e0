// Buffer: the one record by which chunks of data travel through the system.
#pragma once
#include <cstdint>

// How a Buffer's storage is released (flags word).
enum BufferFlags : uint32_t {
    BUF_VIEW = 0x0,        // does not own its storage
    BUF_PACKET = 0x1,      // packet buffer of the raw-frame pool
    BUF_HEAP = 0x20,       // heap block: free(base)
    BUF_BLOCK2K = 0x400,   // block of the 2 KB block allocator
    BUF_REQPOOL = 0x800,   // item of a printer-port request pool
    BUF_TPRING = 0x2000,   // slot of the ThinPrint receive ring
};

struct Buffer {
    uint8_t* data = nullptr; // first unread byte
    intptr_t length = 0;     // bytes available from data
    intptr_t size = 0;       // bytes allocated
    uint8_t* base = nullptr; // start of the allocation
    uint32_t flags = 0;      // BufferFlags
};
