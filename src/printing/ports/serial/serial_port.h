// The serial printer port: a printer on "/dev/ttyS%d" driven through termios, its reads and
// writes done in the dispatcher's callback so they never block.
#pragma once
#include <termios.h>

#include "params/params.h"
#include "printing/ports/ports_internal.h"

struct Socket;

constexpr int SERIAL_QUEUE_SLOTS = 9; // holds at most 8 records
constexpr int SERIAL_QUEUE_MAX = 8;
constexpr int SERIAL_UNIT_BYTES = 8192;
constexpr int SERIAL_READ_MAX = 1024;

struct SerialPort : PeripheralIO {
    Buffer queue[SERIAL_QUEUE_SLOTS] = {};
    int32_t q_wpos = 0;
    int32_t q_rpos = 0;
    int32_t q_count = 0;
    int board_fd = -1;
    int fd = -1;
    termios saved{};
    termios settings{};
    char path[32] = {};
    Socket* socket = nullptr;
    bool read_failed = false;  // the last read failed (its message is not repeated)
    int open_error = 0;        // errno of the last failed open (its message is not repeated)
    bool write_wanted = false; // in the dispatcher's write set: records wait for the device
};

extern const PortOps g_serial_port_ops;

// Constructs a serial port on storage from port_alloc (or any zeroed SerialPort): the first
// serial port (device number 0) drives "/dev/ttyS1".
void serial_port_create(SerialPort* port, int device_number, int port_index);
// port_alloc + serial_port_create, the form the port set-up registry calls.
PeripheralIO* serial_port_new(int device_number, int port_index);
// Registers the serial driver for the port letter 'S'.
void serial_port_install();
// Closes the device and leaves the dispatcher (the daemon never does; tests and tools do).
void serial_port_destroy(SerialPort* port);

// Line settings from a port's parameters: a copy of `read` with the mode words cleared and
// rebuilt (control characters stay as read).
void serial_line_settings(const termios& read, const PpParams& pp, termios* out);
// Speed constant for a `_baudrate` value (B9600 for anything unlisted).
speed_t serial_speed(int32_t baudrate);

// Dispatcher callback of the device descriptor.
void serial_io_callback(int fd, int readable, void* data);
