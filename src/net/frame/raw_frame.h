// RawFrame: a task's context for building an outgoing Ethernet frame from fragments.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int RAW_FRAME_FRAGMENTS = 16;
constexpr size_t ETH_HEADER_LEN = 14;
constexpr uint16_t ETH_MIN_TYPE = 1536; // below: an IEEE 802.3 length

struct FrameFragment {
    const uint8_t* data = nullptr;
    size_t length = 0;
};

struct RawFrame {
    FrameFragment fragments[RAW_FRAME_FRAGMENTS]; // gather list; the header goes last
    int32_t fragment_count = 0;
    void* raw = nullptr; // the allocation this frame lives in
    uint8_t eth_header[ETH_HEADER_LEN] = {};
    uint8_t addr_template[12] = {}; // destination and source, both broadcast
    uint8_t snap_template[8] = {};  // IEEE 802.2 SNAP AA AA 03 00 00 00 37 81
    int owner = -1;                 // task to tell when the frame was sent
    bool pending = false;
    size_t length = 0; // payload bytes in the fragments

    explicit RawFrame(void* raw_allocation);
    void reset();
    // Adds a payload fragment; false when the gather list is full.
    bool add_fragment(const void* data, size_t length);
    // With at least one fragment and while frames are not blocked: builds the Ethernet header
    // as the last fragment and marks the frame pending.
    void set_header(const uint8_t* destination, uint16_t type_or_length);
    // Transmit completion: tells the owner task (event 0x8) and clears pending.
    void sent();
};

// Allocates size + 256 bytes and constructs a RawFrame at the first 256-aligned address.
RawFrame* raw_frame_alloc(size_t size);
void raw_frame_free(RawFrame* frame);

struct TaskContextProvider;
// The kernel's task context provider that gives every task its own RawFrame (the task fails
// without one); the composition root adds it.
TaskContextProvider* raw_frame_task_frames();
// The frame of task `id`; null for no task, or while frames are not provided.
RawFrame* task_raw_frame(int id);

// Stops all frame building (shutdown).
void net_block_frames();
void net_unblock_frames(); // tests only

bool mac_equal(const uint8_t* a, const uint8_t* b);
// The interface's own MAC address, set by the bring-up.
void raw_set_own_mac(const uint8_t* mac);
const uint8_t* raw_own_mac();
