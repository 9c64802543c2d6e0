// The VASK card port object: connect through the control channel, channels opened by number,
// the print queue written from the main loop, SNMP requests on the SNMP channel, the
// printer's device ID and status.
#include "printing/ports/vask/vask_port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>

#include "io/dispatcher.h"
#include "params/params.h"
#include "platform/platform.h"
#include "printing/ports/record_queue.h"
#include "printing/ports/vask/vask_wire.h"

namespace {

constexpr int BRAND_PRINTER_MIB = 10; // Host Resources and Printer MIB answered by the printer
constexpr int BRAND_VASK = 9;         // the printer's own subtree
constexpr Ticks STATUS_PERIOD = 100;  // the printer's status is asked for at most this often
constexpr Ticks ID_PERIOD = 1000;     // and its device ID
constexpr int32_t SNMP_LOCK_TICKS = 300;
// A queue that does not move for this long while the print channel closes is dropped (ticks).
constexpr int32_t DRAIN_LIMIT = 3000;
constexpr int NONBLOCK = O_NONBLOCK;

// The stream channels' shared records: in use, opened, last activity.
struct StreamRecord {
    uint8_t in_use = 0;
    Ticks opened = 0;
    Ticks last_activity = 0;
};
StreamRecord g_streams[VASK_STREAMS];

VaskPort* as_vask(PeripheralIO* p) {
    return static_cast<VaskPort*>(p);
}

void clear_shared_records() {
    *print_channel() = PrintChannel{};
    for (StreamRecord& s : g_streams)
        s = StreamRecord{};
}

// ---- The print queue ----------------------------------------------------------------------

void on_print_writable(int fd, int, void*) {
    clr_writefds(net_dispatcher(), fd);
}

// The main loop comes back to the queue once the print channel takes data again.
void wait_writable(VaskPort* v) {
    Socket* s = &v->channels[VASK_SLOT_PRINT].sock;
    s->callback = on_print_writable;
    s->callback_data = v;
    if (!s->linked) dispatcher_add_socket(net_dispatcher(), s);
    set_writefds(net_dispatcher(), s->fd);
}

void print_channel_lost(VaskPort* v) {
    fprintf(stderr, "vask: print channel failed (%s)\n", strerror(errno));
    vask_channel_close(v, VASK_SLOT_PRINT);
    record_queue_clear(v);
}

// Write step: the queued records go out until the channel is full or the queue is empty.
void vask_service(PeripheralIO* p) {
    VaskPort* v = as_vask(p);
    while (v->q_count > 0) {
        Buffer& head = v->queue[v->q_rpos];
        if (head.length <= 0) {
            record_queue_sent(v);
            continue;
        }
        if (!vask_channel_is_open(v, VASK_SLOT_PRINT)) return;
        int fd = v->channels[VASK_SLOT_PRINT].sock.fd;
        ssize_t n = devio_write(fd, head.data, size_t(head.length));
        if (n == 0) return;
        if (n < 0) {
            if (errno == EBUSY || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                wait_writable(v);
            else
                print_channel_lost(v);
            return;
        }
        print_channel()->last_activity = clock_ticks();
        record_queue_advance(v, n);
    }
}

int vask_enqueue(PeripheralIO* p, Buffer* record) {
    VaskPort* v = as_vask(p);
    if (v->q_count >= VASK_QUEUE_MAX || !vask_channel_is_open(v, VASK_SLOT_PRINT)) return 0;
    record_queue_push(v, record);
    return 1;
}

// Waits until the print queue has gone out; a cancel, or a queue that stops moving, drops it.
void drain_queue(VaskPort* v) {
    int32_t limit = v->flush_timeout > 0 && v->flush_timeout < INT32_MAX ? int32_t(v->flush_timeout)
                                                                         : DRAIN_LIMIT;
    while (v->q_count > 0 && vask_channel_is_open(v, VASK_SLOT_PRINT) && task_current_id() >= 0) {
        int before = v->q_count;
        uint32_t ev = task_wait(EV_JOB_CANCEL | EV_PORT_IO, limit);
        if (ev & EV_JOB_CANCEL) break;
        if (!(ev & EV_PORT_IO) && v->q_count == before) break;
    }
    record_queue_clear(v);
}

// ---- Channels by number --------------------------------------------------------------------

void set_queue_limit(int fd, unsigned long request, uint32_t limit) {
    if (limit == 0) return;
    int value = int(limit);
    if (devio_ioctl(fd, request, &value) < 0)
        fprintf(stderr, "vask: queue limit 0x%lx: %s\n", request, strerror(errno));
}

int open_print(VaskPort* v) {
    int flags = (g_params.pp[0].port_mode != 0 ? O_WRONLY : O_RDWR) | NONBLOCK;
    int fd = vask_channel_open(v, VASK_SLOT_PRINT, VASK_DEV_PRINT, flags);
    if (fd < 0) return -1;
    set_queue_limit(fd, VASK_SET_DCH2P_QLIMIT, g_params.dch2p_qlimit);
    PrintChannel* record = print_channel();
    record->in_use = 1;
    record->opened = record->last_activity = clock_ticks();
    v->owner_task = task_current_id();
    return fd;
}

int open_stream(VaskPort* v) {
    for (int k = 0; k < VASK_STREAMS; ++k) {
        int slot = VASK_SLOT_STREAM0 + k;
        if (vask_channel_is_open(v, slot)) continue;
        int fd = vask_channel_open(v, slot, VASK_DEV_STREAM, O_RDWR | NONBLOCK);
        if (fd < 0) return -1;
        set_queue_limit(fd, VASK_SET_CCH2P_QLIMIT, g_params.cch2p_qlimit);
        set_queue_limit(fd, VASK_SET_CCP2H_QLIMIT, g_params.ccp2h_qlimit);
        g_streams[k].in_use = 1;
        g_streams[k].opened = g_streams[k].last_activity = clock_ticks();
        return fd;
    }
    return -1; // every stream is open
}

int vask_open(PeripheralIO* p, int, intptr_t arg) {
    VaskPort* v = as_vask(p);
    if (!p->connected) return -1;
    switch (int(arg)) {
    case VASK_CH_PRINT_DEFAULT:
    case VASK_CH_PRINT:
        return open_print(v);
    case VASK_CH_SNMP_H2P:
        return vask_channel_open(v, VASK_SLOT_SNMP_H2P, VASK_DEV_SNMP_H2P, O_RDWR | NONBLOCK);
    case VASK_CH_HTTP:
        return vask_channel_open(v, VASK_SLOT_HTTP, VASK_DEV_HTTP, O_RDWR | NONBLOCK);
    case VASK_CH_SNMP_P2H:
        return vask_channel_open(v, VASK_SLOT_SNMP_P2H, VASK_DEV_SNMP_P2H, O_RDWR | NONBLOCK);
    case VASK_CH_TRAP_P2H:
        return vask_channel_open(v, VASK_SLOT_TRAP_P2H, VASK_DEV_TRAP_P2H, O_RDONLY | NONBLOCK);
    case VASK_CH_STREAM:
        return open_stream(v);
    default:
        return -1;
    }
}

void vask_close(PeripheralIO* p, int handle) {
    VaskPort* v = as_vask(p);
    int slot = vask_slot_of(v, handle);
    if (slot < 0 || slot == VASK_SLOT_CONTROL) return;
    if (slot == VASK_SLOT_PRINT) {
        drain_queue(v);
        print_channel()->in_use = 0;
        v->owner_task = -1;
    } else if (slot >= VASK_SLOT_STREAM0) {
        g_streams[slot - VASK_SLOT_STREAM0] = StreamRecord{};
    }
    vask_channel_close(v, slot);
}

int vask_read(PeripheralIO* p, int handle, void* buf, size_t n, Ticks timeout) {
    VaskPort* v = as_vask(p);
    int slot = vask_slot_of(v, handle);
    if (slot < 0) return 0;
    return vask_channel_read(v, slot, buf, n, timeout);
}

int vask_write(PeripheralIO* p, int handle, Buffer* record, Ticks timeout) {
    VaskPort* v = as_vask(p);
    int slot = vask_slot_of(v, handle);
    if (slot < 0 || slot == VASK_SLOT_CONTROL) return 0;
    if (slot == VASK_SLOT_PRINT) return vask_enqueue(p, record);
    size_t n = record->length > 0 ? size_t(record->length) : 0;
    if (!vask_channel_write(v, slot, record->data, n, timeout)) return 0;
    if (slot >= VASK_SLOT_STREAM0)
        g_streams[slot - VASK_SLOT_STREAM0].last_activity = clock_ticks();
    buffer_release(record);
    return 1;
}

// ---- Connect, status and control -----------------------------------------------------------

void vask_disconnect(PeripheralIO* p) {
    VaskPort* v = as_vask(p);
    if (p->connected) {
        for (int slot = 0; slot < VASK_SLOTS; ++slot)
            if (vask_channel_is_open(v, slot)) vask_channel_close(v, slot);
        p->connected = 0;
    }
    record_queue_clear(v);
    clear_shared_records();
    v->owner_task = -1;
    v->status_known = 0;
    pio_base_disconnect(p);
}

void vask_connect(PeripheralIO* p, intptr_t) {
    VaskPort* v = as_vask(p);
    pio_base_connect(p, 0);
    clear_shared_records();
    // Until the printer has answered, its status is unknown: an error, never "ready".
    p->status_word = VASK_STATUS_UNREADABLE;
    v->status_known = 0;
    v->status_read_at = 0;
    int fd = vask_channel_open(v, VASK_SLOT_CONTROL, VASK_DEV_CONTROL, O_RDONLY | NONBLOCK);
    p->connected = fd >= 0 ? 1 : 0;
    if (!p->connected) return;
    event_fire(g_port_printer_subtrees_wanted, BRAND_PRINTER_MIB);
    event_fire(g_port_printer_subtrees_wanted, BRAND_VASK);
    v->id_read_at = clock_ticks();
    if (!vask_read_device_id(v)) fprintf(stderr, "vask: the printer gave no device ID\n");
    vask_read_status(v);
}

// Asking the printer waits on it: only from a task, and not more often than `period`.
bool due(const VaskPort* v, Ticks last, Ticks period) {
    return task_current_id() >= 0 && v->connected && clock_ticks() - last >= period;
}

bool status_due(const VaskPort* v) {
    return due(v, v->status_read_at, STATUS_PERIOD);
}

// A printer that gave no device ID at connect (still starting, or slow to answer) is asked
// again at the status pace until it does; a known ID is refreshed at the slower pace.
bool id_due(const VaskPort* v) {
    return due(v, v->id_read_at, v->raw_id[0] == '\0' ? STATUS_PERIOD : ID_PERIOD);
}

void refresh_device_id(VaskPort* v) {
    v->id_read_at = clock_ticks();
    vask_read_device_id(v);
}

int vask_online(PeripheralIO* p) {
    VaskPort* v = as_vask(p);
    if (!p->connected) return 1;
    int waiting = 0;
    int fd = v->channels[VASK_SLOT_CONTROL].sock.fd;
    if (fd < 0 || devio_ioctl(fd, FIONREAD, &waiting) < 0) return 0;
    // The port daemon asks on every pass: the printer's status and a missing device ID
    // follow from here.
    if (id_due(v) && v->raw_id[0] == '\0') refresh_device_id(v);
    if (status_due(v)) vask_read_status(v);
    return 1;
}

int vask_control(PeripheralIO* p, int handle, int code, intptr_t arg) {
    VaskPort* v = as_vask(p);
    switch (code) {
    case PCTL_STATUS_WORD:
        if (!arg) return -1;
        if (status_due(v)) vask_read_status(v);
        *reinterpret_cast<int32_t*>(arg) = p->connected ? p->status_word : PORT_STATUS_NO_SELECT;
        return 0;
    case PCTL_DEVICE_ID:
        if (!arg) return -1;
        if (id_due(v)) refresh_device_id(v);
        *reinterpret_cast<const char**>(arg) = p->raw_id;
        return 0;
    case PCTL_FLUSH_TIMEOUT:
        p->flush_timeout = Ticks(int32_t(arg));
        return 0;
    case PCTL_DESCRIPTOR:
        if (!arg) return -1;
        *reinterpret_cast<intptr_t*>(arg) =
            vask_channel_is_open(v, VASK_SLOT_PRINT)
                ? reinterpret_cast<intptr_t>(&v->channels[VASK_SLOT_PRINT].sock)
                : 0;
        return 0;
    case PCTL_SYNC:
        if (vask_slot_of(v, handle) < 0) return -1;
        return devio_fsync(handle) == 0 ? 0 : -1;
    default:
        return -1;
    }
}

int vask_ready(PeripheralIO* p, int mode, intptr_t) {
    if (!(mode & PORT_WRITE)) return 1;
    return as_vask(p)->q_count < VASK_QUEUE_MAX ? 1 : 0;
}

void vask_flush(PeripheralIO*, Ticks) {}

// One SNMP request of the printer's subtrees on the SNMP channel; its error status.
int vask_request(PeripheralIO* p, int pdu_type, MibRequest* request) {
    VaskPort* v = as_vask(p);
    if (!lock_take(&v->snmp_lock, SNMP_LOCK_TICKS)) return SNMP_NO_SUCH_NAME;
    int handle = p->open(0, VASK_CH_SNMP_H2P);
    int result = SNMP_NO_SUCH_NAME;
    if (handle >= 0) {
        result = snmp_pdu_request(p, handle, pdu_type, request->oid, request->value);
        p->close(handle);
    }
    lock_release(&v->snmp_lock);
    return result;
}

void* vask_channel_socket(PeripheralIO* p, int handle) {
    VaskPort* v = as_vask(p);
    int slot = vask_slot_of(v, handle);
    return slot < 0 ? nullptr : &v->channels[slot].sock;
}

int one(PeripheralIO*) {
    return 1;
}

PortOps make_ops() {
    PortOps ops = g_base_port_ops;
    ops.connect = vask_connect;
    ops.disconnect = vask_disconnect;
    ops.open = vask_open;
    ops.read = vask_read;
    ops.write = vask_write;
    ops.close = vask_close;
    ops.control = vask_control;
    ops.service = vask_service;
    ops.online = vask_online;
    ops.answers_mib = one;
    ops.is_zelo = one;
    ops.mib_get = [](PeripheralIO* p, MibRequest* r) { return vask_request(p, SNMP_PDU_GET, r); };
    ops.mib_get_next = [](PeripheralIO* p, MibRequest* r) {
        return vask_request(p, SNMP_PDU_GET_NEXT, r);
    };
    ops.mib_set = [](PeripheralIO* p, MibRequest* r) { return vask_request(p, SNMP_PDU_SET, r); };
    ops.offers_web_channel = one;
    ops.channel_socket = vask_channel_socket;
    ops.ready = vask_ready;
    ops.flush = vask_flush;
    ops.offers_descriptor = one;
    ops.enqueue = vask_enqueue;
    return ops;
}

const PortOps g_vask_ops = make_ops();

} // namespace

PeripheralIO* vask_port_new(int, int port_index) {
    // One card per board: a second letter 'R' gets no port object.
    if (port_physical(0)->kind == PORT_KIND_VASK) return nullptr;
    auto* v = new (port_alloc(sizeof(VaskPort))) VaskPort();
    pio_construct(v, 0, port_index, "vask");
    v->ops = &g_vask_ops;
    v->kind = PORT_KIND_VASK;
    return v;
}

void vask_install() {
    port_driver_register('R', PORT_KIND_VASK, vask_port_new);
}
