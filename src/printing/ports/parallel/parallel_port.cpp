// The parallel printer port: construction, claim and release, IEEE 1284 negotiation and the
// device ID, the write queue, the reverse poll and the status of the printer's lines.
#include "printing/ports/parallel/parallel_port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <new>
#include <sys/ioctl.h>
#include <sys/time.h>

#include "io/dispatcher.h"
#include "io/socket.h"
#include "params/params.h"
#include "platform/platform.h"
#include "printing/ports/record_queue.h"
#include "product/product.h"

namespace {

constexpr Ticks ECP_CHANNEL_DRAIN = 100;
constexpr int PPDEV_TIMEOUT_US = 20000;

Ieee1284_Ppdev* as_lpt(PeripheralIO* p) {
    return static_cast<Ieee1284_Ppdev*>(p);
}

bool halvern() {
    return g_edition.byte[EDITION_HALVERN] != 0;
}

int32_t wait_ticks(Ticks timeout) {
    if (timeout <= 0) return 0;
    return timeout > INT32_MAX ? INT32_MAX : int32_t(timeout);
}

// A job has the port open or data queued: it waits for its printer, and the port stays
// connected while the printer is switched off.
bool job_holds(const Ieee1284_Ppdev* l) {
    return l->lock.count > 0 || l->q_count > 0;
}

// What a record that left the queue tells its writers. Under an IEEE 1284.4 session most
// records are the session's own packets (link probes, credit): they only tell the writers
// there is room, never that job data went out.
uint32_t sent_events(const Ieee1284_Ppdev* l) {
    return l->layered ? EV_PORT_IO : EV_RECORD_SENT;
}

// A hard write error: the device is given up for the rest of the run. What was queued is
// dropped and its writers woken, so no job waits for a device that cannot take it.
void give_up_device(Ieee1284_Ppdev* l) {
    perror("::write");
    if (l->socket) {
        sock_close(l->socket, 0, 0);
        dispatcher_remove_socket(net_dispatcher(), l->socket);
    }
    l->fd = -1;
    l->claimed = 0;
    l->connected = 0;
    record_queue_clear(l);
    port_signal_owners(l, EV_JOB_CANCEL);
}

// One write of the head record: at most one record per pass.
void write_step(Ieee1284_Ppdev* l) {
    if (l->q_count == 0 || l->fd < 0) {
        if (l->fd >= 0) clr_writefds(net_dispatcher(), l->fd);
        return;
    }
    Buffer& head = l->queue[l->q_rpos];
    if (head.length <= 0 || !head.data) return record_queue_sent(l, sent_events(l));
    ssize_t n = devio_write(l->fd, head.data, size_t(head.length));
    if (n == 0 || (n < 0 && (errno == EAGAIN || errno == EBUSY || errno == EINTR))) {
        set_writefds(net_dispatcher(), l->fd); // the loop wakes when the printer takes more
        return;
    }
    if (n < 0) return give_up_device(l);
    l->last_progress = clock_ticks();
    record_queue_advance(l, n, sent_events(l));
}

// The reverse poll of one pass: nibble mode now and then in compatibility mode, every pass in
// ECP mode while the printer signals data.
void reverse_poll(Ieee1284_Ppdev* l) {
    if (l->transfer_mode == LPT_MODE_ECP) {
        if (!(l->read_status() & LPT_NFAULT)) l->read_reverse(0);
        return;
    }
    if (l->transfer_mode != LPT_MODE_COMPAT || l->poll_period <= 0) return;
    Ticks now = clock_ticks();
    if (now - l->last_poll < l->poll_period) {
        net_wake_by(l->last_poll + l->poll_period);
        return;
    }
    l->last_poll = now;
    net_wake_by(now + l->poll_period);
    if (!l->negotiate(LPT_MODE_NIBBLE)) return;
    l->transfer_mode = LPT_MODE_NIBBLE;
    if (!(l->read_status() & LPT_NFAULT)) l->read_reverse(0);
    l->terminate();
}

long device_read(void* context, uint8_t* buffer, size_t n) {
    auto* l = static_cast<Ieee1284_Ppdev*>(context);
    if (l->fd < 0 || n == 0) return 0;
    ssize_t got = devio_read(l->fd, buffer, n);
    if (got < 0 && errno != EAGAIN) perror("::read");
    return long(got);
}

// Dispatcher callback of the device: a writable device ends the loop's sleep; the status poll
// that follows the pass runs the write step.
void device_ready(int, int, void*) {}

// ---- Operations --------------------------------------------------------------------------

void lpt_connect(PeripheralIO* p, intptr_t arg) {
    Ieee1284_Ppdev* l = as_lpt(p);
    pio_base_connect(p, arg);
    l->claim();
    l->transfer_mode = LPT_MODE_COMPAT;
    l->ecp_channel = 0;
    l->connected = 0;
    l->compliant = 0;
    l->first_seen = 0;
    if (l->printer_absent()) return;
    task_wait(0, 1);
    l->identify();
}

void lpt_disconnect(PeripheralIO* p) {
    Ieee1284_Ppdev* l = as_lpt(p);
    port_epson_drop(p);
    if (l->transfer_mode != LPT_MODE_COMPAT) l->terminate();
    // The job holding the port learns that it is gone: with data queued it has lost it; one
    // that only waits for the printer's replies ends now.
    int claim_owner = port_claim_owner(l->port_index);
    if (claim_owner >= 0) task_signal(claim_owner, EV_JOB_CANCEL);
    if (l->q_count > 0 && l->owner_task >= 0 && l->owner_task != claim_owner)
        task_signal(l->owner_task, EV_JOB_CANCEL);
    record_queue_clear(l);
    l->transfer_mode = LPT_MODE_COMPAT;
    l->ecp_channel = 0;
    l->connected = 0;
    l->compliant = 0;
    l->release();
    pio_base_disconnect(p);
}

int lpt_open(PeripheralIO* p, int mode, intptr_t arg) {
    Ieee1284_Ppdev* l = as_lpt(p);
    int handle = pio_base_open(p, mode, arg);
    if (handle <= 0 || !(arg & 1)) return handle;
    if (l->transfer_mode == LPT_MODE_ECP) return handle;
    if (l->transfer_mode == LPT_MODE_COMPAT && l->negotiate(LPT_MODE_ECP)) {
        l->transfer_mode = LPT_MODE_ECP;
        return handle + LPT_HANDLE_ECP;
    }
    p->close(handle);
    return -1;
}

void lpt_close(PeripheralIO* p, int handle) {
    Ieee1284_Ppdev* l = as_lpt(p);
    pio_base_close(p, handle);
    if (handle > 0 && (handle >> 8) == (LPT_HANDLE_ECP >> 8)) {
        l->terminate();
        l->transfer_mode = LPT_MODE_COMPAT;
    }
}

int ecp_switch(Ieee1284_Ppdev* l, intptr_t on) {
    if (on == 1 && l->transfer_mode == LPT_MODE_COMPAT) {
        if (!l->negotiate(LPT_MODE_ECP)) return -1;
        l->transfer_mode = LPT_MODE_ECP;
        return 0;
    }
    if (on == 0 && l->transfer_mode == LPT_MODE_ECP) {
        l->terminate();
        return 0;
    }
    return -1;
}

int lpt_control(PeripheralIO* p, int handle, int code, intptr_t arg) {
    Ieee1284_Ppdev* l = as_lpt(p);
    switch (code) {
    case PCTL_STATUS_WORD:
        if (!arg) return -1;
        *reinterpret_cast<int32_t*>(arg) = l->read_status_word();
        return 0;
    case PCTL_STATUS_TEXT: {
        auto* out = reinterpret_cast<PortTextBuffer*>(arg);
        if (!out || !out->text) return -1;
        l->status_html(out->text, out->size);
        return 0;
    }
    case PCTL_EPSON_QUERY:
    case PCTL_EPSON_READER:
        return port_epson_control(p, code, arg);
    case PCTL_DESCRIPTOR:
        if (!arg) return -1;
        *reinterpret_cast<intptr_t*>(arg) = reinterpret_cast<intptr_t>(l->socket);
        return 0;
    case PCTL_STROBE_TIME:
    case PCTL_SETHOLD_TIME:
    case 17:
    case 18:
    case 19:
        return -1;
    case PCTL_ECP_MODE:
        return ecp_switch(l, arg);
    case PCTL_ECP_CHANNEL:
        if (l->transfer_mode != LPT_MODE_ECP) return -1;
        return l->set_ecp_channel(int(arg)) ? 0 : -1;
    default:
        return pio_base_control(p, handle, code, arg);
    }
}

void lpt_service(PeripheralIO* p) {
    Ieee1284_Ppdev* l = as_lpt(p);
    int handle = p->open(PORT_READ, 0);
    if (handle > 0) {
        if (p->connected) reverse_poll(l);
        p->close(handle);
        receive_dispatch(p, p->owner_task);
    }
    write_step(l);
}

int lpt_online(PeripheralIO* p) {
    Ieee1284_Ppdev* l = as_lpt(p);
    if (!p->connected) return 0;
    if (!l->compliant && p->lock.count == 0) {
        if (l->transfer_mode == LPT_MODE_COMPAT && l->printer_absent()) {
            p->raw_id[0] = '\0';
            p->raw_id_len = 0;
            l->first_seen = 0;
        }
        l->identify();
        return p->connected;
    }
    if (l->transfer_mode != LPT_MODE_COMPAT) return 1;
    if (!l->printer_absent()) return 1;
    l->first_seen = 0;
    // A job that has the port open waits for its printer to come back (switched on again)
    // rather than losing what it has written.
    return job_holds(l) ? 1 : 0;
}

int lpt_ready(PeripheralIO* p, int mode, intptr_t) {
    if (mode & PORT_WRITE) return as_lpt(p)->q_count < LPT_QUEUE_MAX ? 1 : 0;
    return 1;
}

void lpt_flush(PeripheralIO* p, Ticks timeout) {
    as_lpt(p)->drain(timeout);
}

int lpt_enqueue(PeripheralIO* p, Buffer* record) {
    Ieee1284_Ppdev* l = as_lpt(p);
    if (l->q_count >= LPT_QUEUE_MAX || l->fd < 0 || !l->socket) return 0;
    if (l->q_count == 0) l->last_progress = clock_ticks(); // the printer's time starts now
    record_queue_push(l, record);
    set_writefds(net_dispatcher(), l->fd);
    return 1;
}

PortOps make_lpt_ops() {
    PortOps ops = g_base_port_ops;
    ops.connect = lpt_connect;
    ops.disconnect = lpt_disconnect;
    ops.open = lpt_open;
    ops.close = lpt_close;
    ops.control = lpt_control;
    ops.service = lpt_service;
    ops.online = lpt_online;
    ops.ready = lpt_ready;
    ops.flush = lpt_flush;
    ops.offers_descriptor = [](PeripheralIO*) { return 0; };
    ops.enqueue = lpt_enqueue;
    return ops;
}

void open_device(Ieee1284_Ppdev* l) {
    char path[32];
    snprintf(path, sizeof path, "/dev/parport%d", l->device_number);
    l->socket = new Socket();
    if (!sock_open_file(l->socket, path, O_RDWR | O_NONBLOCK)) return;
    l->fd = l->socket->fd;
    l->socket->callback = device_ready;
    l->socket->callback_data = l;
    dispatcher_add_socket(net_dispatcher(), l->socket);
}

} // namespace

const PortOps g_lpt_port_ops = make_lpt_ops();

// ---- Inner operations ---------------------------------------------------------------------

bool Ieee1284_Ppdev::claim() {
    if (fd >= 0 && !claimed) {
        if (devio_ioctl(fd, PPCLAIM, nullptr) == 0)
            claimed = 1;
        else
            perror("PPCLAIM");
    }
    return claimed;
}

void Ieee1284_Ppdev::release() {
    if (claimed && devio_ioctl(fd, PPRELEASE, nullptr) != 0) perror("PPRELEASE");
    claimed = 0;
}

uint8_t Ieee1284_Ppdev::read_status() {
    unsigned char status = 0;
    // No device, or a port given back (ppdev answers only its claimer): nothing to ask.
    if (fd < 0 || !claimed) return lpt_failed_status(halvern());
    if (devio_ioctl(fd, PPRSTATUS, &status) != 0) {
        perror("PPRSTATUS");
        return lpt_failed_status(halvern());
    }
    last_status = status;
    return status;
}

bool Ieee1284_Ppdev::printer_absent() {
    return lpt_printer_absent(read_status(), halvern());
}

int Ieee1284_Ppdev::negotiate(int code) {
    int word = ieee1284_negotiate_plan(claimed, transfer_mode, compliant, code);
    if (word == NEGOTIATE_ALREADY) return 1;
    if (word == NEGOTIATE_REFUSED) return 0;
    if (devio_ioctl(fd, PPNEGOT, &word) == 0) return 1;
    if (errno == EIO) {
        if (printer_absent() && !job_holds(this)) connected = 0;
        return 0;
    }
    fprintf(stderr, "Ieee1284_Ppdev::%s() ioctl(%d, PPNEGOT, %x): %s\n", "negotiate", fd, word,
            strerror(errno));
    return 0;
}

void Ieee1284_Ppdev::terminate() {
    if (!connected || !compliant || !claimed) return;
    int word = ieee1284_compat_word();
    if (devio_ioctl(fd, PPNEGOT, &word) != 0) {
        perror("PPNEGOT");
        return;
    }
    transfer_mode = LPT_MODE_COMPAT;
    ecp_channel = 0;
}

int Ieee1284_Ppdev::set_ecp_channel(int channel) {
    if (transfer_mode != LPT_MODE_ECP || channel < 0 || channel > 127) return 0;
    if (!drain(ECP_CHANNEL_DRAIN)) return 0;
    int word = ieee1284_ecp_address_word();
    if (devio_ioctl(fd, PPNEGOT, &word) != 0) {
        perror("PPNEGOT");
        return 0;
    }
    uint8_t command = uint8_t(0x80 | channel);
    (void)devio_write(fd, &command, 1);
    word = ieee1284_mode_word(LPT_MODE_ECP);
    if (devio_ioctl(fd, PPNEGOT, &word) != 0) {
        perror("PPNEGOT");
        return 0;
    }
    ecp_channel = channel;
    return 1;
}

void Ieee1284_Ppdev::read_reverse(size_t limit) {
    if (rx_count >= RX_RING_MAX) return;
    size_t n = size_t(RX_RING_MAX - rx_count);
    if (n > IEEE1284_READ_MAX) n = IEEE1284_READ_MAX;
    if (limit && n > limit) n = limit;
    uint8_t scratch[IEEE1284_READ_MAX];
    long got = device_read(this, scratch, n);
    if (got > 0) ring_append(this, scratch, size_t(got));
}

void Ieee1284_Ppdev::read_device_id() {
    ring_reset(this);
    int n = ieee1284_read_device_id(device_read, this, raw_id, DEVICE_ID_SIZE);
    if (n >= 0) raw_id_len = size_t(n);
    ring_reset(this); // the receive ring and its chunks start empty in every case
}

void Ieee1284_Ppdev::identify() {
    if (raw_id[0] != '\0') return;
    Ticks now = clock_ticks();
    if (first_seen == 0)
        first_seen = now;
    else if (now - first_seen > LPT_IDENTIFY_LIMIT)
        return;
    connected = 1;
    compliant = 1;
    if (!negotiate(LPT_MODE_DEVICE_ID)) {
        compliant = 0;
    } else {
        transfer_mode = LPT_MODE_DEVICE_ID;
        read_device_id();
        terminate();
        if (raw_id[0] == '\0') compliant = 0;
    }
    read_status_word();
    if (connected) scan_device_id(this);
}

int32_t Ieee1284_Ppdev::read_status_word() {
    if (!connected) {
        status_word = PORT_STATUS_NO_SELECT;
    } else if (transfer_mode != LPT_MODE_COMPAT) {
        status_word = 0;
    } else {
        status_word = lpt_port_status_word(read_status(), halvern());
    }
    return status_word;
}

int Ieee1284_Ppdev::status_html(char* buffer, size_t size) {
    if (!buffer || size <= 127) return 0;
    LptStatusView view{};
    view.status = claimed ? read_status() : last_status; // released: the lines last seen
    view.compliant = compliant;
    int mode = 0, phase = 0;
    if (fd < 0 || devio_ioctl(fd, PPGETMODE, &mode) != 0) view.mode_errno = fd < 0 ? EBADF : errno;
    if (fd < 0 || devio_ioctl(fd, PPGETPHASE, &phase) != 0)
        view.phase_errno = fd < 0 ? EBADF : errno;
    view.mode_word = mode;
    view.phase = phase;
    return lpt_status_html(view, buffer, size);
}

int Ieee1284_Ppdev::drain(Ticks timeout) {
    while (q_count > 0) {
        Ticks slice = timeout > 0 ? timeout : LPT_STALL_CHECK;
        uint32_t ev = task_wait(EV_QUEUE_WAIT, wait_ticks(slice));
        if (ev & EV_JOB_CANCEL) {
            record_queue_clear(this);
            return 0;
        }
        if (ev == 0) return 0; // no task to wait in
        if (ev != EV_TIMEOUT) continue;
        if (timeout > 0) return 0;
        if (clock_ticks() - last_progress >= LPT_STALL_LIMIT) {
            fprintf(stderr, "lpt%d: printer took nothing for %lld ticks, queue dropped\n",
                    device_number, static_cast<long long>(LPT_STALL_LIMIT));
            record_queue_clear(this);
            return 0;
        }
    }
    return 1;
}

// ---- Life ------------------------------------------------------------------------------------

void lpt_port_create(Ieee1284_Ppdev* l, int device_number, int port_index) {
    pio_construct(l, device_number, port_index, "lpt");
    l->kind = PORT_KIND_LPT;
    l->ops = &g_lpt_port_ops;
    l->q_wpos = l->q_rpos = l->q_count = 0;
    l->transfer_mode = LPT_MODE_COMPAT;
    l->ecp_channel = 0;
    l->fd = -1;
    l->claimed = 0;
    l->compliant = 0;
    l->epson_reader = nullptr;
    l->first_seen = 0;
    l->last_status = lpt_failed_status(halvern());
    int block = (device_number >= 0 && device_number < PORT_COUNT) ? device_number : 0;
    l->poll_period = (int32_t(g_params.pp[block].compat_poll) + 9) / 10;
    open_device(l);
    l->claim();
    timeval limit{0, PPDEV_TIMEOUT_US};
    if (l->fd >= 0 && devio_ioctl(l->fd, PPSETTIME, &limit) == 0) {
        l->first_seen = 0;
        l->release();
        l->claim();
    } else if (l->fd >= 0) {
        perror("PPSETTIME");
    }
}

PeripheralIO* lpt_port_new(int device_number, int port_index) {
    auto* l = new (port_alloc(sizeof(Ieee1284_Ppdev))) Ieee1284_Ppdev();
    lpt_port_create(l, device_number, port_index);
    return l;
}

void parallel_port_install() {
    port_driver_register('C', PORT_KIND_LPT, lpt_port_new);
}

void lpt_port_destroy(Ieee1284_Ppdev* l) {
    record_queue_clear(l);
    l->connected = 0;
    l->release();
    if (l->socket) sock_delete(l->socket); // closes the device descriptor as well
    l->socket = nullptr;
    l->fd = -1;
}
