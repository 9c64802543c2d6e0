// Pool of 2048-byte receive buffers and the ring of received frames.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t FRAME_BUFFER_SIZE = 2048; // aligned: clearing the low 11 bits finds a buffer
constexpr size_t FRAME_DATA_OFFSET = 8;    // the frame follows the buffer header
constexpr size_t FRAME_MAX_LEN = 1518;
constexpr int FRAME_RING_BUFFERS = 48;
constexpr int FRAME_RESERVE_BUFFERS = 15;
constexpr int FRAME_RING_SLOTS = 64;

// Header of a received buffer, before the frame.
struct FrameBufferHeader {
    uint16_t sum;    // complement of the one's-complement sum from frame offset 34
    uint16_t length; // received length + 4
    uint16_t reserved;
    uint16_t flags;
};

enum FrameFlags : uint16_t {
    FRAME_FOR_US = 0x20,
    FRAME_BROADCAST = 0x40,
    FRAME_OTHER = 0x80,
    FRAME_TOO_LONG = 0x100,
};

struct FramePoolStats {
    int min_free;
    int max_free;
    long sum_free;
    long samples;
};

// Creates the pool (again: a second call starts over with all buffers free). False when
// memory is short.
bool raw_pool_init();
// Returns the buffer holding `pointer` to the ring; the buffer address, or null when the
// pointer is not in the pool.
uint8_t* frame_pool_put(const void* pointer);
// Receive side: the next free buffer, counted as received (null when none is free).
uint8_t* raw_ring_take();
// The next received buffer, or null.
uint8_t* raw_dequeue();
int raw_pool_free_count();
FramePoolStats raw_pool_stats();
