// The USB printer port: connect and release, control transfers, the device ID, the write
// queue of bulk-out URBs, bulk-in reads into the receive ring and the status poll.
#include "printing/ports/usb/usb_port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "io/net.h"
#include "params/params.h"
#include "product/board_traits.h"
#include "runtime/system.h"
#include "platform/usbfs.h"

namespace {

constexpr uint32_t EV_WRITE_DONE = EV_PORT_IO | EV_LINE_PORT; // 0x804
constexpr uint32_t EV_DEVICE_GONE = EV_PORT_IO | EV_JOB_CANCEL;
constexpr int CONTROL_TIMEOUT_MS = 500;
constexpr Ticks DEVICE_ID_WAIT = 6000;
constexpr int REAP_BATCH = 32;
constexpr int STATUS_EPROTO = -71;

UsbPort* as_usb(PeripheralIO* p) {
    return static_cast<UsbPort*>(p);
}

int device_fd(UsbPort* u) {
    return u->device ? u->device->fd : -1;
}

int get_port_status(UsbPort* u, uint8_t* status) {
    int ifno = u->device ? u->device->interface_number : 0;
    return usb_control(u, 1, USB_CTRL_CLASS, USB_CTRL_IN, USB_CTRL_INTERFACE, 0, ifno, status, 1);
}

// Some boards reach their printer through a USB-to-parallel cable.
bool cable_board() {
    return board_traits().printer_on_usb_parallel_cable;
}

int param_block(const UsbPort* u) {
    return (u->port_index >= 0 && u->port_index < PORT_COUNT) ? u->port_index : 0;
}

// The cable's four status registers; zero when the cable does not answer (a plain printer
// stalls the request).
int cable_status(UsbPort* u, uint8_t regs[4]) {
    memset(regs, 0, 4);
    int r = usb_control(u, 3, USB_CTRL_VENDOR, USB_CTRL_IN, USB_CTRL_INTERFACE, 0, 0, regs, 4);
    if (r < 0) memset(regs, 0, 4);
    return r;
}

int cable_mode(UsbPort* u, int mode) {
    uint8_t answer[4] = {};
    return usb_control(u, 4, USB_CTRL_VENDOR, USB_CTRL_IN, USB_CTRL_INTERFACE, mode, 0, answer, 4);
}

// The cable is still starting while its status shows bit 0x80 or 0x40; a status request
// that fails leaves the status at zero and ends the wait. Only a task waits (bounded, and a
// stop ends it); the main loop never blocks here.
void wait_for_cable(UsbPort* u) {
    if (task_current_id() < 0) return;
    UsbDevice* d = u->device;
    if (!usb_port_sleep(100)) return;
    Ticks end = clock_ticks() + USB_CABLE_WAIT;
    for (;;) {
        uint8_t regs[4];
        if (u->device != d) return; // released meanwhile
        cable_status(u, regs);
        if (!(regs[0] & 0xC0)) return;
        if (clock_ticks() >= end) return;
        if (!usb_port_sleep(int32_t(USB_CABLE_CHECK))) return;
    }
}

// On a first start, a disconnect waits while the cable still answers (bounded, tasks only,
// ended by a stop).
void wait_cable_gone(UsbPort* u) {
    if (task_current_id() < 0 || !u->device) return;
    Ticks end = clock_ticks() + USB_CABLE_WAIT;
    while (u->device && clock_ticks() < end && usb_get_device_id(u, 1) >= 0)
        if (!usb_port_sleep(int32_t(USB_CABLE_CHECK))) return;
}

void signal_gone(UsbPort* u) {
    int claim_owner = port_claim_owner(u->port_index);
    if (claim_owner >= 0) task_signal(claim_owner, EV_DEVICE_GONE);
    if (u->owner_task >= 0) task_signal(u->owner_task, EV_DEVICE_GONE);
}

int submit(UsbPort* u, UsbUrb* urb) {
    urb->urb.usercontext = urb;
    return usbfs_submit_posted(device_fd(u), &urb->urb);
}

// Submits the pending writes in order into the free submit slots, in one call.
void submit_pending(UsbPort* u) {
    if (u->pending.empty() || u->submit_slots <= 0) return;
    usbdevfs_urb* batch[USB_SUBMIT_SLOTS];
    int n = 0;
    for (Node* p = u->pending.next; p != &u->pending && n < u->submit_slots; p = p->next) {
        auto* urb = static_cast<UsbUrb*>(p);
        urb->urb.usercontext = urb;
        batch[n++] = &urb->urb;
    }
    // What the device did not take stays pending, tried again by the service.
    int sent = usbfs_submit_batch(device_fd(u), batch, n);
    for (int i = 0; i < sent; ++i) {
        auto* urb = static_cast<UsbUrb*>(batch[i]->usercontext);
        urb->unlink();
        Node::append(&u->in_flight, urb);
    }
    if (sent > 0) u->submit_slots -= sent;
}

// Returns a URB the kernel handed back; false when the port was released for it (a protocol
// error), which let go of every transfer still on its lists.
bool urb_done(UsbPort* u, UsbUrb* urb) {
    urb->unlink();
    bool protocol_error = false;
    if (urb->discarded) {
        // Cancelled earlier: its record was released then; only the URB itself comes back.
    } else if (urb->tag == 'I') {
        int n = urb->urb.actual_length;
        if (n > 0) {
            ring_append(u, urb->data, size_t(n));
            u->next_read = u->idle_read; // read again at once
        }
        u->read_slots += 1;
    } else {
        // A write of job data that failed or went out short did not reach the printer whole.
        bool short_write = urb->urb.status != 0 || urb->urb.actual_length < urb->urb.buffer_length;
        if (short_write && port_job_record(urb->record)) port_note_data_lost(u->port_index);
        port_release_buffer(u->port_index, &urb->record);
        // A writer reaping its own transfers sees the room on return: it is only told that
        // the record went out, or its next wait would end at once for nothing.
        if (urb->owner >= 0)
            task_signal(urb->owner, urb->owner == task_current_id() ? EV_LINE_PORT : EV_WRITE_DONE);
        u->held_bytes -= urb->urb.buffer_length;
        u->free_writes += 1;
        u->submit_slots += 1;
        protocol_error = urb->urb.status == STATUS_EPROTO;
    }
    urb_put(urb);
    if (!protocol_error) return true;
    u->halted = 1;
    usb_port_release(u);
    return false;
}

// Reaps every finished URB there is (up to REAP_BATCH) and refills the freed submit slots;
// returns how many. ENODEV: the device has gone.
int reap(UsbPort* u, bool* gone) {
    usbdevfs_urb* done[REAP_BATCH];
    int n = usbfs_reap_batch(device_fd(u), done, REAP_BATCH);
    if (n < 0) {
        *gone = errno == ENODEV;
        return 0;
    }
    bool released = false; // for a protocol error: the rest went with the port's lists
    for (int i = 0; i < n && !released; ++i) {
        auto* urb = static_cast<UsbUrb*>(done[i]->usercontext);
        if (urb && urb->port == u) released = !urb_done(u, urb);
    }
    if (n == 0) return 0;
    if (!u->halted) submit_pending(u);
    task_broadcast(EV_PORT_IO);
    return n;
}

// Discards the transfers in flight, newest first: the printer, still taking the oldest
// meanwhile, never prints one after a gap. `forget`: the records are let go now (the device is
// going) and true tells that job data was among them; else only writes are discarded and they
// come back through the reap as failed transfers.
bool discard_in_flight(UsbPort* u, bool forget) {
    bool dropped = false;
    for (Node* n = u->in_flight.prev; n != &u->in_flight; n = n->prev) {
        auto* urb = static_cast<UsbUrb*>(n);
        if (urb->discarded || (!forget && urb->tag != 'O')) continue;
        usbfs_discard(device_fd(u), &urb->urb);
        if (!forget) continue;
        urb->discarded = true;
        if (urb->tag != 'O') continue;
        u->held_bytes -= urb->urb.buffer_length;
        dropped = dropped || port_job_record(urb->record);
        port_release_buffer(u->port_index, &urb->record);
    }
    return dropped;
}

// Drops the writes not yet submitted; true when job data was among them.
bool drop_pending(UsbPort* u) {
    bool dropped = false;
    while (!u->pending.empty()) {
        auto* urb = static_cast<UsbUrb*>(u->pending.next);
        urb->unlink();
        u->held_bytes -= urb->urb.buffer_length;
        dropped = dropped || port_job_record(urb->record);
        port_release_buffer(u->port_index, &urb->record);
        urb_put(urb);
        u->free_writes += 1;
    }
    return dropped;
}

// Cancels every transfer. Pending writes come back at once; a submitted URB stays on the
// in-flight list, marked, until the kernel hands it back (or the file is closed). Job data
// still queued is lost, and the port says so.
void cancel_all(UsbPort* u) {
    bool dropped = drop_pending(u);
    if (discard_in_flight(u, true)) dropped = true;
    if (dropped) port_note_data_lost(u->port_index);
}

// Drops the writes of a cancelled job: pending ones come back at once, submitted ones are
// discarded and come back through the reap as failed transfers. The port stays usable.
void drop_writes(UsbPort* u) {
    if (drop_pending(u)) port_note_data_lost(u->port_index);
    discard_in_flight(u, false);
}

void leave_dispatcher(UsbPort* u) {
    if (!u->socket || u->socket->fd < 0) return;
    clr_readfds(net_dispatcher(), u->socket->fd);
    clr_writefds(net_dispatcher(), u->socket->fd);
    dispatcher_remove_socket(net_dispatcher(), u->socket);
    u->socket->fd = -1;
}

void join_dispatcher(UsbPort* u) {
    int fd = device_fd(u);
    u->socket->fd = fd;
    dispatcher_add_socket(net_dispatcher(), u->socket);
    bool rd = true, wr = false;
    usbfs_select_sets(fd, &rd, &wr);
    // The kernel reports finished transfers as writable, a gone device as readable.
    if (rd) set_readfds(net_dispatcher(), fd);
    if (wr) set_writefds(net_dispatcher(), fd);
}

// Gives up the device: closes it and drops the reference.
void drop_device(UsbPort* u) {
    UsbDevice* d = u->device;
    if (d->fd >= 0) usbfs_close(d->fd);
    d->fd = -1;
    deviceRefOp(-1, d);
    u->device = nullptr;
}

void usb_port_start(PeripheralIO* p, intptr_t) {
    UsbPort* u = as_usb(p);
    if (u->device) return;
    UsbDevice* d = usb_slot_device(p->device_number);
    if (!d || deviceRefOp(1, d) == 0) return;
    u->device = d;
    // A device claimed by a remote client is not ours; the claim is held while the file opens,
    // so that a claimer sees the open descriptor.
    if (!deviceClaimOp(1, d)) {
        drop_device(u);
        return;
    }
    d->fd = usb_device_open(d);
    deviceClaimOp(-1, d);
    if (d->fd < 0) {
        drop_device(u);
        return;
    }
    bool special = d->descriptor.vendor_id == 0x0A50 && d->descriptor.product_id == 0x01A1;
    int protocol = special ? 1 : findPrinterInterface(d, 3);
    if (protocol >= 0 && cable_board()) {
        if (u->first_start) wait_for_cable(u);
        u->first_start = 0;
        if (u->device != d) return; // released while waiting
        usb_reset_device(u, "start");
        usb_force_nibble_mode(u, "start");
    }
    // A device without a usable printer interface is refused at once.
    if (protocol < 0 || !usb_open_printer_interface(u, protocol)) {
        drop_device(u);
        return;
    }
    if (usb_get_device_id(u, 0) <= 0) return; // stays not connected; disconnect releases it
    u->status_polling = u->brand == 1 ? 0 : 1;
    u->connected = 1;
    d->removal = [](void* arg) { usb_port_release(static_cast<UsbPort*>(arg)); };
    d->callback_arg = u;
    u->read_slots = USB_READ_SLOTS;
    u->submit_slots = USB_SUBMIT_SLOTS;
    u->free_writes = USB_FREE_WRITES;
    u->held_bytes = 0;
    join_dispatcher(u);
    pio_base_connect(p, 0);
    u->status_word = 0;
}

void usb_port_disconnect(PeripheralIO* p) {
    UsbPort* u = as_usb(p);
    port_epson_drop(p);
    u->status_word = USB_STATUS_NOT_CONNECTED;
    if (cable_board() && u->first_start) wait_cable_gone(u);
    pio_base_disconnect(p);
    usb_port_release(u);
}

void status_text(UsbPort* u, PortTextBuffer* out) {
    if (!out || !out->text || out->size < 2048) return;
    if (!u->connected || !u->device) {
        snprintf(out->text, out->size, "No printer device connected !!");
        return;
    }
    if (cable_board()) {
        uint8_t r[4];
        cable_status(u, r);
        static const char kBits[] = "BESfaTPR"; // bits 7 to 0 of the first register
        char c[8];
        for (int i = 0; i < 8; ++i)
            c[i] = (r[0] & (0x80 >> i)) ? kBits[i] : '-';
        snprintf(out->text, out->size,
                 "prolifics statusRegs:%02x %02x %02x %02x=[%c%c%c%c:%c%c%c%c]", r[0], r[1], r[2],
                 r[3], c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
        return;
    }
    UsbDevice* d = u->device;
    bool high = usbfs_speed(d->fd) >= 3;
    snprintf(out->text, out->size, "%s %s, devnum: %d, fd: %d ",
             high ? "USB2.0: " : "USB1.1: ", d->product ? d->product : d->path, d->devnum, d->fd);
}

int usb_port_control(PeripheralIO* p, int handle, int code, intptr_t arg) {
    UsbPort* u = as_usb(p);
    switch (code) {
    case PCTL_STATUS_WORD:
        if (!arg) return -1;
        *reinterpret_cast<int32_t*>(arg) = p->connected ? p->status_word : USB_STATUS_NOT_CONNECTED;
        return 0;
    case PCTL_STATUS_TEXT:
        status_text(u, reinterpret_cast<PortTextBuffer*>(arg));
        return 0;
    case PCTL_DEVICE_ID:
        if (u->device && u->device->descriptor.vendor_id == 0x0B75)
            for (int i = 0; i < 5 && usb_get_device_id(u, 0) <= 0; ++i) {
            }
        return pio_base_control(p, handle, code, arg);
    case PCTL_EPSON_QUERY:
    case PCTL_EPSON_READER:
        return port_epson_control(p, code, arg);
    case PCTL_ECP_MODE:
    case PCTL_ECP_CHANNEL:
        return 0;
    default:
        return pio_base_control(p, handle, code, arg);
    }
}

void read_submit(UsbPort* u) {
    if (u->unidirectional || !u->connected || !u->ep_bulk_in || u->read_slots <= 0 || u->halted)
        return;
    if (clock_ticks() < u->next_read) {
        net_wake_by(u->next_read); // paced: the main loop wakes for it
        return;
    }
    if (RX_RING_MAX - u->rx_count < USB_READ_BYTES) return;
    UsbUrb* urb = urb_take();
    if (!urb) return;
    u->next_read = clock_ticks() + u->read_period;
    urb->tag = 'I';
    urb->port = u;
    urb->urb.type = USBDEVFS_URB_TYPE_BULK;
    urb->urb.endpoint = u->ep_bulk_in;
    urb->urb.buffer = urb->data;
    urb->urb.buffer_length = USB_READ_BYTES;
    if (submit(u, urb) < 0) {
        urb_put(urb);
        return;
    }
    u->read_slots -= 1;
    Node::append(&u->in_flight, urb);
}

void usb_port_service(PeripheralIO* p) {
    UsbPort* u = as_usb(p);
    if (u->halted) return;
    submit_pending(u);
    read_submit(u);
    receive_dispatch(p, p->owner_task);
}

int usb_port_online(PeripheralIO* p) {
    UsbPort* u = as_usb(p);
    uint8_t regs[4] = {};
    if (u->device && cable_board())
        cable_status(u, regs);
    else if (u->device)
        get_port_status(u, regs);
    return p->connected;
}

int usb_unit(PeripheralIO*) {
    return USB_UNIT_BYTES;
}

// Room for another write: a free transfer, and less data held than USB_QUEUE_BYTES, so that a
// job is not taken whole from its client long before the printer has it.
bool write_room(const UsbPort* u) {
    return u->free_writes > 0 && u->held_bytes < USB_QUEUE_BYTES;
}

int usb_port_writable(UsbPort* u) {
    if (!u->connected) {
        signal_gone(u);
        return 1;
    }
    bool gone = false;
    while (!u->halted && !write_room(u) && reap(u, &gone) > 0) {
    }
    if (gone) usb_port_release(u);
    return (u->halted || !write_room(u)) ? 0 : 1;
}

int usb_port_ready(PeripheralIO* p, int mode, intptr_t) {
    if (mode & PORT_WRITE) return usb_port_writable(as_usb(p));
    return 1;
}

void usb_port_flush(PeripheralIO* p, Ticks timeout) {
    UsbPort* u = as_usb(p);
    Ticks start = clock_ticks();
    bool dropped = false;
    while (u->free_writes < USB_FREE_WRITES && !u->halted) {
        Ticks left = 0;
        if (timeout > 0) {
            left = start + timeout - clock_ticks();
            if (left <= 0) return;
        }
        if (task_current_id() < 0) {
            usb_port_writable(u); // no task to wait in: reap what is done and return
            return;
        }
        uint32_t ev =
            task_wait(EV_PORT_IO | EV_JOB_CANCEL, int32_t(left > INT32_MAX ? INT32_MAX : left));
        // A cancelled job stops feeding the printer at once; the wait goes on only for
        // the discarded transfers to come back.
        if ((ev & EV_JOB_CANCEL) && !dropped && !u->halted && u->device) {
            drop_writes(u);
            dropped = true;
        }
    }
}

int usb_port_enqueue(PeripheralIO* p, Buffer* record) {
    UsbPort* u = as_usb(p);
    // A halted or unconnected port refuses: the caller keeps the record and is told by
    // event 0x2000000 that the device has gone.
    if (u->halted || !p->connected) return 0;
    if (u->free_writes <= 0) return 0;
    if (record->length <= 0) {
        usb_port_flush(p, 0);
        port_release_buffer(p->port_index, record);
        return 1;
    }
    UsbUrb* urb = urb_take();
    if (!urb) return 0; // the pool is empty: the writer retries when a transfer is done
    urb->tag = 'O';
    urb->owner = task_current_id();
    urb->port = u;
    urb->record = *record;
    urb->urb.type = USBDEVFS_URB_TYPE_BULK;
    urb->urb.endpoint = u->ep_bulk_out;
    urb->urb.buffer = record->data;
    urb->urb.buffer_length = int(record->length);
    Node::append(&u->pending, urb);
    u->held_bytes += urb->urb.buffer_length;
    u->free_writes -= 1;
    submit_pending(u);
    return 1;
}

PortOps make_usb_ops() {
    PortOps ops = g_base_port_ops;
    ops.connect = usb_port_start;
    ops.disconnect = usb_port_disconnect;
    ops.control = usb_port_control;
    ops.service = usb_port_service;
    ops.online = usb_port_online;
    ops.write_unit = usb_unit;
    ops.read_unit = usb_unit;
    ops.ready = usb_port_ready;
    ops.flush = usb_port_flush;
    ops.setup = usb_vendor_setup;
    ops.enqueue = usb_port_enqueue;
    return ops;
}

} // namespace

const PortOps g_usb_port_ops = make_usb_ops();

bool usb_port_sleep(int32_t ticks) {
    int self = task_current_id();
    if (self < 0) return true;
    if (shutdown_pending()) return false;
    if (!(task_wait(EV_PORTS_STOP, ticks) & EV_PORTS_STOP)) return !shutdown_pending();
    task_signal(self, EV_PORTS_STOP); // kept for the caller's own loop, which ends on it too
    return false;
}

int usb_control(UsbPort* u, int request, int type, int dir, int recipient, int value, int index,
                void* data, int length) {
    int fd = device_fd(u);
    if (fd < 0) return -1;
    int r = usbfs_control(fd, uint8_t(type | dir | recipient), uint8_t(request), uint16_t(value),
                          uint16_t(index), data, uint16_t(length), CONTROL_TIMEOUT_MS);
    if (r < 0) {
        usbfs_clear_halt(fd, 0);
        usb_port_sleep(25);
    }
    return r;
}

void usb_reset_device(UsbPort* u, const char* who) {
    if (usbfs_reset(device_fd(u)) < 0)
        fprintf(stderr, "%s USBDEVFS_RESET error on %d failed %s\n", who, u->port_index,
                strerror(errno));
}

void usb_force_nibble_mode(UsbPort* u, const char* who) {
    if (g_params.pp[param_block(u)].ecp) return;
    cable_mode(u, 3);
    printf("%s nibble mode port:%d forced\n", who, u->port_index);
}

int usb_open_printer_interface(UsbPort* u, int protocol) {
    u->ep_bulk_out = u->ep_bulk_in = u->ep_int_out = 0;
    UsbDevice* d = u->device;
    for (int c = 0; d->configs && c < d->config_count; ++c) {
        UsbConfig& cfg = d->configs[c];
        for (int i = 0; i < cfg.interface_count; ++i)
            for (int a = 0; a < cfg.interfaces[i].count; ++a) {
                UsbAltSetting& alt = cfg.interfaces[i].altsettings[a];
                if (alt.iclass != 7 || alt.subclass != 1 || alt.protocol != protocol) continue;
                if (usbfs_claim_interface(d->fd, alt.interface_number) < 0) return 0;
                if (usbfs_set_configuration(d->fd, cfg.value) < 0) return 0;
                if (usbfs_set_interface(d->fd, alt.interface_number, alt.alternate_setting) < 0)
                    return 0;
                u->alt = &alt;
                for (int e = 0; e < alt.num_endpoints; ++e) {
                    const UsbEndpoint& ep = alt.endpoints[e];
                    bool in = ep.address & 0x80;
                    int kind = ep.attributes & 3;
                    if (in && kind == 2) u->ep_bulk_in = ep.address;
                    if (!in && kind == 2) u->ep_bulk_out = ep.address;
                    if (!in && kind == 3) u->ep_int_out = ep.address;
                }
                d->interface_number = alt.interface_number;
                d->alternate_setting = alt.alternate_setting;
                d->config_count = cfg.value;
                return 1;
            }
    }
    return 0;
}

int32_t usb_status_word(uint8_t status) {
    int32_t word = 0;
    if (status & 0x20) word |= 0x2;       // paper empty
    if (!(status & 0x08)) word |= 0x8000; // error
    if (!(status & 0x10)) word |= 0x200;  // not selected
    return word;
}

int usb_status_poll(UsbPort* u) {
    if (!u->status_polling || u->unidirectional) return 0;
    Ticks now = clock_ticks();
    if (now < u->next_status_poll) return 0;
    u->next_status_poll = now + USB_STATUS_PERIOD;
    uint8_t status = 0;
    if (get_port_status(u, &status) < 0) {
        u->status_polling = 0;
        u->status_word = 0;
        return -1;
    }
    u->status_word = usb_status_word(status);
    return 0;
}

int usb_get_device_id(UsbPort* u, int quick) {
    Ticks deadline = clock_ticks() + DEVICE_ID_WAIT;
    uint8_t buf[1024];
    int received;
    int length;
    for (;;) {
        memset(buf, 0, sizeof buf);
        int index =
            u->device ? (u->device->interface_number << 8 | u->device->alternate_setting) : 0;
        received =
            usb_control(u, 0, USB_CTRL_CLASS, USB_CTRL_IN, USB_CTRL_INTERFACE, 0, index, buf, 1023);
        if (received < 0) return -1;
        length = buf[0] << 8 | buf[1];
        if (quick) return length;
        if (length != 0 || clock_ticks() >= deadline || task_current_id() < 0) break;
        if (!usb_port_sleep(100)) break;
    }
    if (memcmp(buf, u->last_device_id, sizeof buf) == 0) return length;
    memcpy(u->last_device_id, buf, sizeof buf);
    port_led(u->port_index, 1);
    // Only bytes both announced and received are kept; a reply shorter than its own
    // two-byte header leaves the ID empty.
    device_id_store(u, buf, size_t(received));
    scan_device_id(u);
    if (u->brand == 1) u->status_polling = 0;
    return length;
}

void usb_port_release(UsbPort* u) {
    u->connected = 0;
    u->halted = 1;
    if (u->device) {
        UsbDevice* d = u->device;
        leave_dispatcher(u);
        cancel_all(u);
        // Collect what the kernel has already handed back.
        bool gone = false;
        for (int i = 0; i < 4 && !u->in_flight.empty() && reap(u, &gone) > 0; ++i) {
        }
        u->next_read = u->idle_read;
        u->ep_bulk_out = u->ep_bulk_in = u->ep_int_out = 0;
        u->free_writes = u->submit_slots = u->read_slots = u->held_bytes = 0;
        if (d->fd >= 0) {
            usbfs_reset(d->fd);
            usbfs_release_interface(d->fd, unsigned(d->interface_number));
        }
        d->removal = nullptr;
        d->callback_arg = nullptr;
        drop_device(u);
        // Closing the file ended every transfer the kernel still held.
        while (!u->in_flight.empty()) {
            auto* urb = static_cast<UsbUrb*>(u->in_flight.next);
            urb->unlink();
            urb_put(urb);
        }
    }
    memset(u->last_device_id, 0, sizeof u->last_device_id);
    signal_gone(u);
    port_led(u->port_index, 0);
}

void usb_port_reap(int fd, int, void* data) {
    auto* u = static_cast<UsbPort*>(data);
    if (!u || !u->device || fd != u->device->fd) return;
    bool gone = false;
    reap(u, &gone);
    if (!gone || !u->device) return;
    usb_port_release(u);
    if (board_traits().usb_rescan_on_loss) usbScanDevices();
}

void usb_port_create(UsbPort* u, int device_number, int port_index) {
    pio_construct(u, device_number, port_index, "usb");
    u->kind = PORT_KIND_USB;
    u->ops = &g_usb_port_ops;
    u->pending.init_head();
    u->in_flight.init_head();
    u->free_writes = u->submit_slots = u->read_slots = 0;
    u->halted = 1;
    u->device = nullptr;
    int block = (port_index >= 0 && port_index < PORT_COUNT) ? port_index : 0;
    u->unidirectional = g_params.pp[block].port_mode == 1 ? 1 : 0;
    u->read_period = (int32_t(g_params.pp[block].compat_poll) + 9) / 10;
    u->next_read = u->idle_read = clock_ticks();
    memset(u->last_device_id, 0, sizeof u->last_device_id);
    u->status_word = USB_STATUS_NOT_CONNECTED;
    u->socket = new Socket();
    u->socket->device = 1;
    u->socket->callback = usb_port_reap;
    u->socket->callback_data = u;
}

PeripheralIO* usb_port_new(int device_number, int port_index) {
    auto* u = new (port_alloc(sizeof(UsbPort))) UsbPort();
    usb_port_create(u, device_number, port_index);
    return u;
}

void usb_port_destroy(UsbPort* u) {
    usb_port_release(u);
    delete u->socket;
    u->socket = nullptr;
}
