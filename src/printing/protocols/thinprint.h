// ThinPrint receiver: task "thinprint" per connection on `tp_port`. A connection carries one
// command: the printer list, a value query, or a print job whose zlib-compressed packets are
// decompressed into the shared receive ring and printed by task "Thp-printer"; a switch to
// TLS may come first.
#pragma once
#include <cstddef>
#include <cstdint>

#include "io/stream.h"
#include "kernel/kernel.h"
#include "printing/jobs/jobs.h"

constexpr int TP_STACK = 2048;
constexpr int TP_PRINT_STACK = 1024;
constexpr int TP_LIMIT = 8;
constexpr int TP_BACKLOG = 8;
constexpr size_t TP_HEADER_SIZE = 36;
constexpr size_t TP_COMMAND_OFFSET = 24;
constexpr size_t TP_PACKET_HEADER_SIZE = 10;
constexpr int32_t TP_BLOCK_SIZE = 32632;
constexpr int TP_BLOCKS = 4;
constexpr int TP_QUEUE = 2;                // decompressed blocks waiting for the print task
constexpr intptr_t TP_WRITE_PIECE = 16384; // bytes per job write
constexpr size_t TP_LIST_MAX = 2048;
constexpr size_t TP_JOB_INFO_MIN = 12;
constexpr uint32_t TP_RECEIVER_VALUE = 32120;
constexpr int32_t TP_ACQUIRE_WAIT = 3000;  // ticks per try for the ring
constexpr int32_t TP_KEEP_ALIVE = 3000;    // ticks between "wait" replies
constexpr int32_t TP_BLOCK_WAIT = 100;     // ticks per wait for a ring block
constexpr int32_t TP_HANDOVER_WAIT = 100;  // ticks per wait for the print task
constexpr int32_t TP_QUEUE_WAIT = 500;     // ticks per wait for room in the queue
constexpr int32_t TP_POOL_RETRY = 500;     // ticks after the pool could not be allocated
constexpr int32_t TP_NO_RECORD_WAIT = 100; // ticks before another try for a job record

// Reply bytes to the server.
enum TpReply : uint8_t {
    TP_REPLY_BAD_PACKET = 0, // a packet did not decompress (also: job refused by its info)
    TP_REPLY_OK = 1,
    TP_REPLY_WAIT = 2, // keep waiting; also the keep-alive
    TP_REPLY_REFUSED = 3,
    TP_GREETING = 0x94,
};

enum TpCommand : uint32_t {
    TP_CMD_PRINTER_LIST = 2,
    TP_CMD_PRINT = 7,
    TP_CMD_RECEIVER_VALUE = 8,
    TP_CMD_BANDWIDTH = 9,
    TP_CMD_PRINT_INFO = 13,
    TP_CMD_PRINTER_LIST_WIDE = 14,
    TP_CMD_TLS = 16,
};

// ---- Wire format -----------------------------------------------------------------------
struct TpCommandHeader {
    int printer = 0; // logical printer 0..7
    uint32_t command = 0;
};
// The 36-byte command header: the printer number as decimal text at its start (1 to 8 select
// lp1 to lp8, any other number lp1) and the little-endian command word at offset 24.
TpCommandHeader tp_read_command(const uint8_t (&header)[TP_HEADER_SIZE]);
// The compressed length of a 10-byte packet header (bytes 2 to 5, little-endian); -1 when it
// is above a ring block.
int32_t tp_packet_length(const uint8_t (&header)[TP_PACKET_HEADER_SIZE]);

struct TpJobInfo {
    bool refused = false;
    const char* user = "";
    const char* name = "";
    const char* host = "";
};
// Checks a job information block (`length` bytes from its length word on) and points `info`
// into it: false unless the length word says `length`, is at least 12, every text offset lies
// inside the block and every text ends with a NUL inside it.
bool tp_job_info_parse(const uint8_t* block, size_t length, TpJobInfo* info);

// zlib data into `out`: the decompressed length, or -1 when it does not decompress or would
// not fit `capacity` bytes.
int32_t tp_decompress(uint8_t* out, int32_t capacity, const uint8_t* in, int32_t length);

// ---- Printer list ----------------------------------------------------------------------
struct TpPrinterEntry {
    const char* name = nullptr; // empty or null: not listed
    const char* printer_class = nullptr;
    const char* driver = nullptr;
};
// The list reply (without the leading 1) for lp1 to lp8, in the 8-bit or the UTF-16 form;
// entries that would not fit `capacity` are left out. Returns the length.
size_t tp_printer_list_build(uint8_t* out, size_t capacity, const TpPrinterEntry (&entries)[8],
                             bool wide);

// UTF-8 text into at most `units` UTF-16 units, the terminating 0 included (a text too long
// is cut at a whole character). Bytes written including the terminator; 0 for an invalid
// sequence (or no room).
size_t utf8_to_utf16(const char* text, uint16_t* out, size_t units);

// ---- Receive ring ----------------------------------------------------------------------
// The four blocks shared by all connections; one print command holds them at a time.
struct TpRing {
    TaskLock lock;
    uint8_t* pool = nullptr;
    int holder = -1; // the connection task holding the ring
    int free_count = 0;
    int free_list[TP_BLOCKS] = {};
    int refs[TP_BLOCKS] = {}; // Buffers out per block: the block comes back at 0
};
TpRing* tp_ring();
// 1 when the calling connection now holds the ring (a busy ring: waits at most `timeout`).
int tp_ring_acquire(TpRing* ring, int32_t timeout);
// Waits until every block is back, frees the pool and lets the next connection in.
void tp_ring_release_all(TpRing* ring);
// A free block (whole, length 0) into `out`; while none is free, waits for one and calls
// `keep_alive(session)` every TP_KEEP_ALIVE ticks. 0 when the keep-alive failed.
int tp_ring_take(TpRing* ring, Buffer* out, int (*keep_alive)(void* session), void* session);
// The release function of the ring's Buffers: the block is back once all its Buffers are.
void tp_ring_release(Buffer* b);
// A Buffer of `length` bytes at `offset` of a held block, with a release of its own.
Buffer tp_ring_piece(const Buffer* block, intptr_t offset, intptr_t length);
int tp_ring_free_count(const TpRing* ring);

// ---- Print context and tasks -----------------------------------------------------------
struct TpContext {
    int connection_task = -1; // -1 once the connection has ended
    int print_task = -1;
    PrintJob* job = nullptr;
    bool claimed = false;
    bool cut = false; // the data broke off before the job's empty packet
    int printer = 0;
    char host[64] = {};
    TaskLock handover; // the print task hands it to the connection once it holds the port
    Buffer queue[TP_QUEUE];
    int rpos = 0;
    int wpos = 0;
    int count = 0;
    intptr_t total = 0;
};

// The context's queue of decompressed blocks (the connection puts, the print task takes).
void tp_queue_put(TpContext* x, Buffer* block);
bool tp_queue_take(TpContext* x, Buffer* block);

// Registers the stream service "thinprint" on `tp_port` (nothing for port 0).
void thinprint_init();
// Task body of "thinprint": (Socket*, unused).
void thinprint_session(intptr_t socket, intptr_t unused);
// Task body of "Thp-printer": (TpContext*, unused).
void tp_print_task(intptr_t context, intptr_t unused);
