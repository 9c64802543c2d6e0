// The parallel printer port: a printer on "/dev/parport%d" driven through ppdev. It claims the
// port, reads the status lines, negotiates the IEEE 1284 modes, reads the printer's device ID,
// writes job data from a small queue without blocking and polls the reverse channel into the
// receive ring.
#pragma once
#include <cstdint>

#include "printing/ports/parallel/ieee1284.h"
#include "printing/ports/ports_internal.h"

struct Socket;

constexpr int LPT_QUEUE_SLOTS = 9; // holds at most 8 records
constexpr int LPT_QUEUE_MAX = 8;
constexpr Ticks LPT_IDENTIFY_LIMIT = 30000; // an unidentifiable printer is tried this long
constexpr int LPT_HANDLE_ECP = 0x300;       // added to a handle whose open switched to ECP
// A flush without a time-out of its own gives up on a printer that took nothing this long.
constexpr Ticks LPT_STALL_LIMIT = 30000;
constexpr Ticks LPT_STALL_CHECK = 100;

struct Ieee1284_Ppdev : PeripheralIO {
    int32_t transfer_mode = LPT_MODE_COMPAT;
    int32_t ecp_channel = 0;
    int32_t fd = -1;
    uint8_t claimed = 0;
    uint8_t compliant = 0;
    void* epson_reader = nullptr; // no Epson status reader is made on this port (yet)
    Buffer queue[LPT_QUEUE_SLOTS] = {};
    int32_t q_wpos = 0;
    int32_t q_rpos = 0;
    int32_t q_count = 0;
    Ticks first_seen = 0;
    uint8_t last_status = 0; // the lines of the last PPRSTATUS, shown while the port is released
    Ticks last_progress = 0; // when the printer last took bytes (or the queue was empty)
    Socket* socket = nullptr;

    // The inner operations.
    bool claim();
    void release();
    uint8_t read_status();
    bool printer_absent();
    // 1 when the printer took mode `code` (the caller sets the transfer mode), else 0.
    int negotiate(int code);
    void terminate();
    int set_ecp_channel(int channel);
    void read_reverse(size_t limit);
    void read_device_id();
    void identify();
    // Sets and returns the printer status word.
    int32_t read_status_word();
    int status_html(char* buffer, size_t size);
    // Waits (in a task) until the queue is empty: 1, or 0 on time-out or disconnect. Without
    // a time-out (0) the wait ends when the printer has taken nothing for LPT_STALL_LIMIT: the
    // queue is dropped then.
    int drain(Ticks timeout);
};

extern const PortOps g_lpt_port_ops;

// Constructs a parallel port on storage from port_alloc (or any zeroed object): device number
// 0 drives "/dev/parport0".
void lpt_port_create(Ieee1284_Ppdev* port, int device_number, int port_index);
// port_alloc + lpt_port_create, the form the port set-up registry calls.
PeripheralIO* lpt_port_new(int device_number, int port_index);
// Registers the parallel driver for the port letter 'C'.
void parallel_port_install();
// Closes the device and leaves the dispatcher (the daemon never does; tests do).
void lpt_port_destroy(Ieee1284_Ppdev* port);
