// The USB printer-class port: a printer in one of the board's USB port slots, driven through
// usbfs. Job data goes out as bulk transfers (URBs from a pool shared by every USB port), the
// printer's replies come in by bulk-in transfers into the receive ring, the printer status
// is polled with GET_PORT_STATUS, and task "usb_printer_portd" rescans the buses.
#pragma once
#include <cstdint>
#include <linux/usbdevice_fs.h>

#include "kernel/kernel.h"
#include "printing/ports/ports_internal.h"
#include "printing/usb/usb_device.h"

struct Socket;
struct UsbPort;

constexpr int USB_URB_POOL = 96;
constexpr int USB_FREE_WRITES = 32;
constexpr int USB_SUBMIT_SLOTS = 8;
constexpr int USB_READ_SLOTS = 1;
constexpr int USB_READ_BYTES = 2048;
constexpr int USB_UNIT_BYTES = 16384;
// Job data the port holds at most, written but not yet taken by the printer: the transfers
// may be larger than the unit (a whole network read), the data held stays what the unit gives.
constexpr int32_t USB_QUEUE_BYTES = USB_FREE_WRITES * USB_UNIT_BYTES;
constexpr Ticks USB_STATUS_PERIOD = 500;
constexpr int32_t USB_STATUS_NOT_CONNECTED = 0x200;
// Boards with a USB-to-parallel cable: how long a first start waits for it, and how often.
constexpr Ticks USB_CABLE_WAIT = 12000;
constexpr Ticks USB_CABLE_CHECK = 25;

// One transfer of the pool. The kernel's record comes last (it ends in a flexible array);
// its user context points back at this record.
struct UsbUrb : Node {
    char tag = 0;   // 'I' read, 'O' write
    int owner = -1; // task to tell when a write is done
    UsbPort* port = nullptr;
    Buffer record{};
    bool discarded = false; // cancelled, but the kernel's until it hands it back
    uint8_t data[USB_READ_BYTES] = {};
    usbdevfs_urb urb{};
};

struct UsbPort : PeripheralIO {
    UsbDevice* device = nullptr;
    UsbAltSetting* alt = nullptr;
    uint8_t ep_bulk_out = 0;
    uint8_t ep_bulk_in = 0;
    uint8_t ep_int_out = 0;
    Socket* socket = nullptr;
    Node pending;   // writes queued, not yet submitted
    Node in_flight; // submitted to the kernel
    int32_t free_writes = 0;
    int32_t held_bytes = 0; // job data written and not yet taken (discarded writes not counted)
    int32_t submit_slots = 0;
    int32_t read_slots = 0;
    uint8_t cable_set_up = 0; // the USB-to-parallel cable's set-up has run since start
    uint8_t status_polling = 0;
    uint8_t unidirectional = 0;
    Ticks next_status_poll = 0;
    uint8_t halted = 1;
    Ticks next_read = 0;
    Ticks idle_read = 0;
    int32_t read_period = 0;
    uint8_t last_device_id[1024] = {};
};

extern const PortOps g_usb_port_ops;

// Registers the 'U' driver and the USB-side feature: task "usb_printer_portd" and its stop.
// Call once while wiring the printing layer, before port_setup().
void usb_install();

void usb_port_create(UsbPort* port, int device_number, int port_index);
PeripheralIO* usb_port_new(int device_number, int port_index);
// The driver's factory at port set-up: on a product without a USB hub map no device ever gets
// a slot, so the port is refused with a message instead of waiting for ever (null).
PeripheralIO* usb_port_for_product(int device_number, int port_index);
// Closes the device and leaves the dispatcher (tests and tools; the daemon never does).
void usb_port_destroy(UsbPort* port);

// The shared URB pool (made by "usb_printer_portd"; tests make it themselves).
void usb_urb_pool_init();
int usb_urb_pool_free();
UsbUrb* urb_take();
void urb_put(UsbUrb* urb);

int usb_get_device_id(UsbPort* port, int quick);
int usb_status_poll(UsbPort* port);
void usb_port_release(UsbPort* port);
// Reaps finished transfers (the dispatcher callback of the device descriptor).
void usb_port_reap(int fd, int readable, void* data);
// Status word from the GET_PORT_STATUS byte.
int32_t usb_status_word(uint8_t status);

// ---- Shared by the port and its vendor set-up ----------------------------------------------

// Request type bits of a control transfer: type, direction and recipient.
enum UsbControlBits : int {
    USB_CTRL_CLASS = 0x20,
    USB_CTRL_VENDOR = 0x40,
    USB_CTRL_OUT = 0x00,
    USB_CTRL_IN = 0x80,
    USB_CTRL_DEVICE = 0,
    USB_CTRL_INTERFACE = 1,
};

// Waits that many ticks in a task; outside one (the main loop) returns at once. A stop (the
// port daemon's EV_PORTS_STOP, or a shutdown under way) ends it at once: false then.
bool usb_port_sleep(int32_t ticks);
// A control transfer on the port's device; a failure clears endpoint 0's halt.
int usb_control(UsbPort* port, int request, int type, int dir, int recipient, int value, int index,
                void* data, int length);
// USBDEVFS_RESET of the port's device; a failure is reported with `who`.
void usb_reset_device(UsbPort* port, const char* who);
// Without ECP the USB-to-parallel cable talks to the printer in nibble mode.
void usb_force_nibble_mode(UsbPort* port, const char* who);
// Claims the printer-class interface of that protocol and takes its endpoints; 1, or 0.
int usb_open_printer_interface(UsbPort* port, int protocol);
// The vendor set-up after connect (the port's setup operation): HP and Epson printers and the
// USB-to-parallel cable. A set-up that fails releases the port; -1 then.
int usb_vendor_setup(PeripheralIO* p, int mode);

// Task "usb_printer_portd" and the shutdown that ends it.
void usb_printer_portd(intptr_t arg1, intptr_t arg2);
void usb_port_shutdown();
