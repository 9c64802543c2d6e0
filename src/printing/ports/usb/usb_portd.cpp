// Task "usb_printer_portd": the URB pool, the bus rescans and the status poll of every USB
// port; and the driver's installation.
#include <cstdio>
#include <new>

#include "params/params.h"
#include "platform/usbfs.h"
#include "printing/ports/usb/usb_port.h"

namespace {

constexpr int32_t PASS_TICKS = 500;
constexpr Ticks STOP_WAIT_TICKS = 5000; // the longest a stop waits for the task to end

// The pool's storage is reserved at once, but a URB is made only when first needed: the pages
// of URBs never used stay untouched (no resident memory for a pool sized for the busiest port).
UsbUrb* g_pool = nullptr;
int g_made = 0; // URBs made so far, the first g_made of the pool
Node g_free_urbs;
int g_free_count = 0; // returned URBs on the free list and URBs not made yet
int g_task_id = -1;
int g_state = 0; // 2 running; 1 asked to stop; 0 stopped

UsbPort* usb_port_at(int i) {
    PeripheralIO* p = port_physical(i);
    return p->kind == PORT_KIND_USB && p->ops == &g_usb_port_ops ? static_cast<UsbPort*>(p)
                                                                 : nullptr;
}

// Service, then ask the device whether it is still there; a failing check releases the port.
bool usb_port_poll(UsbPort* u) {
    u->service();
    if (!u->device) return false;
    unsigned devnum = 0;
    bool slow = false;
    if (usbfs_connect_info(u->device->fd, &devnum, &slow) < 0) {
        usb_port_release(u);
        return false;
    }
    return true;
}

} // namespace

void usb_urb_pool_init() {
    if (g_pool) return;
    g_pool = static_cast<UsbUrb*>(::operator new(sizeof(UsbUrb) * USB_URB_POOL));
    g_made = 0;
    g_free_urbs.init_head();
    g_free_count = USB_URB_POOL;
}

int usb_urb_pool_free() {
    return g_free_count;
}

UsbUrb* urb_take() {
    if (!g_pool) usb_urb_pool_init();
    UsbUrb* urb = nullptr;
    if (!g_free_urbs.empty()) {
        urb = static_cast<UsbUrb*>(g_free_urbs.next);
        urb->unlink();
    } else if (g_made < USB_URB_POOL) {
        urb = new (&g_pool[g_made++]) UsbUrb; // returned ones are used again first
    } else {
        fprintf(stderr, "PANIC: no more unused urbs !!\n");
        return nullptr;
    }
    g_free_count -= 1;
    return urb;
}

void urb_put(UsbUrb* urb) {
    urb->urb = usbdevfs_urb{};
    urb->tag = 0;
    urb->owner = -1;
    urb->port = nullptr;
    urb->record = Buffer{};
    urb->discarded = false;
    Node::append(&g_free_urbs, urb);
    g_free_count += 1;
}

void usb_printer_portd(intptr_t, intptr_t) {
    g_state = 2;
    g_task_id = task_current_id();
    usbInit();
    usb_urb_pool_init();
    while (g_state > 1) {
        usbScanDevices();
        for (int i = 0; i < ports_count(); ++i) {
            UsbPort* u = usb_port_at(i);
            if (!u) continue;
            usb_port_poll(u);
            if (!u->connected)
                u->status_word = USB_STATUS_NOT_CONNECTED;
            else
                usb_status_poll(u);
        }
        task_wait(EV_PORTS_STOP, PASS_TICKS);
    }
    for (int i = 0; i < ports_count(); ++i)
        if (UsbPort* u = usb_port_at(i); u && u->device && usb_port_poll(u)) usb_port_release(u);
    g_state = 0;
    g_task_id = -1;
}

void usb_port_shutdown() {
    if (g_state == 2) g_state = 1;
    // Looked at every tick: the task mostly ends at once, and the stop goes on when it has.
    Ticks end = clock_ticks() + STOP_WAIT_TICKS;
    while (g_state != 0 && g_task_id >= 0) {
        task_signal(g_task_id, EV_PORTS_STOP);
        if (task_current_id() < 0) break; // not in a task: the loop ends on its next turn
        if (clock_ticks() >= end) break;
        task_wait(0, 1);
    }
    usbFreeAllDevices();
    usbfs_unmount_dev();
}

PeripheralIO* usb_port_for_product(int device_number, int port_index) {
    if (!usb_hub_map_for_product(g_product.hw_project, g_product.hw_major)) {
        fprintf(stderr, "USB%d refused: project %u has no USB hub map\n", device_number + 1,
                unsigned(g_product.hw_project));
        return nullptr;
    }
    return usb_port_new(device_number, port_index);
}

void usb_install() {
    static PortFeature usb_side;
    usb_side.name = "usb";
    usb_side.usb_side_task = usb_printer_portd;
    usb_side.task_name = "usb_printer_portd";
    usb_side.stop = usb_port_shutdown;
    port_driver_register('U', PORT_KIND_USB, usb_port_for_product);
    if (!usb_side.linked) port_feature_add(&usb_side); // installed once, however often called
}
