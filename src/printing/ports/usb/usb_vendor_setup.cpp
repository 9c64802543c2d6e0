// The vendor set-up of the USB printer port after connect: HP printers get their IEEE 1284.4
// or bidirectional interface and vendor commands, Epson printers the EJL switch into IEEE
// 1284.4 mode, the USB-to-parallel cable its reset and nibble mode.
#include "printing/ports/usb/usb_port.h"

#include <cstring>
#include <string>

#include "platform/usbfs.h"

namespace {

struct VendorSetup {
    uint16_t vendor;
    uint16_t product; // 0: every product of the vendor
    uint32_t flags;
    char kind; // 'H' HP, 'E' Epson, 'C' USB-to-parallel cable
};

const VendorSetup kVendorSetups[] = {
    {0x03F0, 0x0A17, 2, 'H'},
    {0x03F0, 0x0717, 2, 'H'},
    {0x03F0, 0x0211, 0, 'H'},
    {0x03F0, 0, 1, 'H'},
    {0x04B8, 0, 0, 'E'},
    {0x067B, 0x0901, 0, 'C'},
    {0, 0, 0, 0},
};

const VendorSetup* find_vendor_setup(uint16_t vendor, uint16_t product) {
    const VendorSetup* e = kVendorSetups;
    while (e->vendor && e->vendor != vendor)
        ++e;
    for (; e->vendor == vendor && e->vendor; ++e)
        if (e->product == product || e->product == 0) return e;
    return nullptr;
}

// Reads and drops whatever the printer has sent so far.
void drain_replies(UsbPort* u, int handle) {
    uint8_t buf[80];
    for (int i = 0; i < 1000 && u->read(handle, buf, sizeof buf, 0) > 0; ++i) {
    }
}

int hp_vendor_command(UsbPort* u, int value) {
    return usb_control(u, 4, USB_CTRL_VENDOR, USB_CTRL_OUT, USB_CTRL_DEVICE, value,
                       u->device->interface_number, nullptr, 0);
}

int hp_vendor_query(UsbPort* u, int value) {
    uint8_t answer = 0;
    return usb_control(u, 0, USB_CTRL_VENDOR, USB_CTRL_IN, USB_CTRL_INTERFACE, value,
                       u->device->interface_number, &answer, 1);
}

// HP: mode 0 (an IEEE 1284.4 layer may follow) selects the 1284.4 interface and sends the
// vendor commands of the entry's flags; mode 1 selects the bidirectional interface.
int setup_hp(UsbPort* u, int mode, uint32_t flags) {
    if (usbfs_reset(u->device->fd) < 0) return -1;
    int protocol = findPrinterInterface(u->device, 3);
    if (mode == 0 && protocol < 2) return -1;
    if (mode == 1) protocol = findPrinterInterface(u->device, 2) == 2 ? 2 : 0;
    if (protocol > 0) {
        if (!usb_open_printer_interface(u, protocol)) return -1;
        u->halted = 0;
    }
    int handle = u->open(PORT_READ | PORT_WRITE, 0);
    if (handle < 0) return -1;
    bool ok = true;
    if (mode == 0 && (flags & 2)) {
        for (int value : {0x0758, 0x0A1D, 0x0759, 0x0817, 0x05CE, 0x05CD})
            if (ok && hp_vendor_command(u, value) < 0) ok = false;
    }
    if (ok && mode == 0 && (flags & 1)) {
        uint8_t zero = 0;
        Buffer record{};
        record.data = record.base = &zero;
        record.length = record.size = 1;
        ok = hp_vendor_query(u, 0x4E) >= 0 && u->enqueue(&record) == 1;
        if (ok) u->flush(0);
        ok = ok && hp_vendor_query(u, 0x4D) >= 0;
    }
    if (ok) drain_replies(u, handle);
    u->close(handle);
    return ok ? 1 : -1;
}

// Waits for events while a set-up runs in a task; the main loop reaps and reads meanwhile.
uint32_t setup_wait(UsbPort* u, uint32_t mask, Ticks ticks) {
    if (task_current_id() >= 0) return task_wait(mask, int32_t(ticks));
    u->service(); // no task to wait in: take what the printer has done so far
    return 0;
}

// The Epson answer to the IEEE 1284.4 switch: 1 good, 0 not yet, -1 bad. A leading
// "@BDC ST2\r\n" status block (12 bytes plus the count at offset 10) is cut off once enough
// has arrived; bytes that cannot start an answer (not two zero bytes) are dropped.
int epson_answer(std::string& got) {
    static const char kStatus[] = "@BDC ST2\r\n";
    const size_t status_len = sizeof kStatus - 1;
    if (got.size() > 10 && got.compare(0, status_len, kStatus) == 0) {
        size_t block = 12 + uint8_t(got[10]);
        if (got.size() > block + 19) got.erase(0, block);
    }
    if (got.size() > 12 && !(got[0] == 0 && got[1] == 0)) got.clear();
    if (got.size() < 8 || got[0] != 0 || got[1] != 0) return 0;
    size_t length = size_t(uint8_t(got[2])) << 8 | uint8_t(got[3]);
    if (got.size() < length) return 0;
    return uint8_t(got[6]) == 0xC5 && got[7] == 0 ? 1 : -1;
}

// Epson: the bidirectional interface, then (mode 0) the EJL request that switches the printer
// into IEEE 1284.4 mode and its answer. 0 done, -1 failed.
int setup_epson_once(UsbPort* u, int mode) {
    if (usbfs_reset(u->device->fd) < 0) return -1;
    if (findPrinterInterface(u->device, 2) != 2 || !usb_open_printer_interface(u, 2)) return -1;
    u->halted = 0;
    int handle = u->open(PORT_READ | PORT_WRITE, 0);
    if (handle < 0) return -1;
    uint8_t buf[1024];
    for (Ticks end = clock_ticks() + 200; clock_ticks() < end && u->connected;) {
        u->service();
        u->read(handle, buf, sizeof buf, 0);
        setup_wait(u, EV_PORT_DATA, 50);
    }
    if (mode == 1) {
        u->close(handle);
        return 0;
    }
    static const char kSwitch[] = "\0\0\0\x1b\x01@EJL 1284.4\n@EJL\n@EJL\n";
    static uint8_t request[sizeof kSwitch - 1];
    memcpy(request, kSwitch, sizeof request);
    Buffer record{};
    record.data = record.base = request;
    record.length = record.size = intptr_t(sizeof request);
    int result = -1;
    if (u->connected && u->enqueue(&record) == 1) {
        u->flush(0);
        std::string got;
        for (Ticks end = clock_ticks() + 6000; u->connected && clock_ticks() < end;) {
            int n = u->read(handle, buf, 256, 0);
            if (n > 0) got.append(reinterpret_cast<char*>(buf), size_t(n));
            int answer = epson_answer(got);
            if (answer != 0) {
                result = answer > 0 ? 0 : -1;
                break;
            }
            setup_wait(u, EV_PORT_IO | EV_JOB_CANCEL, 10);
        }
    }
    u->close(handle);
    return result;
}

// The USB-to-parallel cable: once after start it is reset, its interface released, nibble
// mode forced without ECP and the bidirectional interface opened again. 0 done, -1 failed.
int setup_prolific_cable(UsbPort* u) {
    UsbDevice* d = u->device;
    usb_port_sleep(100);
    if (u->device != d || usb_get_device_id(u, 1) < 0) return -1;
    if (u->cable_set_up) return 0;
    u->cable_set_up = 1;
    usb_port_sleep(100);
    if (u->device != d) return -1;
    usb_reset_device(u, "setup_prolific_cable");
    usb_port_sleep(100);
    if (u->device != d) return -1;
    u->status_polling = 0;
    u->connected = 0;
    usbfs_release_interface(d->fd, unsigned(d->interface_number));
    usb_force_nibble_mode(u, "setup_prolific_cable");
    if (findPrinterInterface(d, 2) != 2 || !usb_open_printer_interface(u, 2)) return -1;
    if (u->device != d) return -1;
    u->status_polling = 1;
    u->connected = 1;
    u->halted = 0;
    usb_port_sleep(100);
    return u->device == d ? 0 : -1;
}

int setup_epson(UsbPort* u, int mode) {
    if (mode == 1) return setup_epson_once(u, 1);
    if (setup_epson_once(u, 0) == 0) return 0;
    return u->device && u->connected ? setup_epson_once(u, 0) : -1; // once more, as a retry
}

} // namespace

// A set-up that fails is a failed connect: the port is released, so nothing is queued on a port
// that would only drop it.
int usb_vendor_setup(PeripheralIO* p, int mode) {
    UsbPort* u = static_cast<UsbPort*>(p);
    if (!u->device || !p->connected) return -1;
    const UsbDeviceDescriptor& dd = u->device->descriptor;
    const VendorSetup* entry = find_vendor_setup(dd.vendor_id, dd.product_id);
    int result = 0;
    if (entry && entry->kind == 'H') result = setup_hp(u, mode, entry->flags);
    if (entry && entry->kind == 'E') result = setup_epson(u, mode);
    if (entry && entry->kind == 'C') result = setup_prolific_cable(u);
    if (result < 0) {
        u->halted = 1;
        usb_port_release(u);
        return -1;
    }
    u->halted = 0;
    return result;
}
