// PeripheralIO: construction, the base operations and the placeholder port object.
#include "printing/ports/ports_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "params/params.h"

namespace {

// Gives a port its starting state and its default operations, which a driver copies into its own
// table and overrides where it differs. Opening from a task takes the port lock, writing offers
// the record to the driver's enqueue until there is room, reading empties the receive ring, and
// closing flushes before it gives the lock back. Main-loop callers take no lock and do not wait.
// Storage from port_alloc must go to pio_construct before the next port_alloc, because this one
// pointer is how a block is recognised as port_free's to release.
void* g_last_alloc = nullptr; // block handed out by port_alloc, not yet constructed

constexpr int UNIT_BYTES = 1460;
constexpr uint32_t EV_WRITE_WAIT = EV_PORT_IO | EV_JOB_CANCEL;

int base_online(PeripheralIO*) {
    return 0;
}
int base_zero(PeripheralIO*) {
    return 0;
}
int base_one(PeripheralIO*) {
    return 1;
}
int base_unit(PeripheralIO*) {
    return UNIT_BYTES;
}
int base_is_zelo(PeripheralIO* p) {
    return strstr(p->command_set, "ZELO") ? 1 : 0;
}
int base_mib(PeripheralIO*, MibRequest*) {
    return 2; // noSuchName
}
void* base_channel_socket(PeripheralIO*, int) {
    return nullptr;
}
// Main-loop opens ask this first, so a port without its own ready operation can be opened only
// from a task.
int base_ready(PeripheralIO*, int, intptr_t) {
    return 0;
}
int base_await_reply(PeripheralIO*, int, Ticks) {
    return -1;
}
void base_flush(PeripheralIO*, Ticks) {}
int base_setup(PeripheralIO*, int) {
    return 0;
}

int32_t wait_ticks(Ticks timeout) {
    if (timeout <= 0) return 0;
    return timeout > INT32_MAX ? INT32_MAX : static_cast<int32_t>(timeout);
}

} // namespace

// Initialised at compile time, so the parallel driver can copy it while its own table is built at
// start-up, whatever the order of the source files.
constinit const PortOps g_base_port_ops = {
    .connect = pio_base_connect,
    .disconnect = pio_base_disconnect,
    .open = pio_base_open,
    .read = pio_base_read,
    .write = pio_base_write,
    .close = pio_base_close,
    .control = pio_base_control,
    .service = pio_base_service,
    .online = base_online,
    .reserved9 = base_zero,
    .write_unit = base_unit,
    .read_unit = base_unit,
    .answers_mib = base_zero,
    .is_zelo = base_is_zelo,
    .mib_get = base_mib,
    .mib_get_next = base_mib,
    .mib_set = base_mib,
    .offers_web_channel = base_zero,
    .channel_socket = base_channel_socket,
    .ready = base_ready,
    .await_reply = base_await_reply,
    .flush = base_flush,
    .setup = base_setup,
    .offers_descriptor = base_zero,
    .counts_pages = base_one,
    .enqueue = pio_base_enqueue,
};

void pio_construct(PeripheralIO* p, int device_number, int port_index, const char* kind_name) {
    p->ops = &g_base_port_ops;
    p->lower = p;
    p->kind = PORT_KIND_NONE;
    p->brand = 0;
    p->port_index = port_index;
    p->device_number = device_number;
    p->kind_name = kind_name;
    p->connected = 0;
    p->first_start = 1;
    p->poll_period = 1;
    p->last_poll = clock_ticks();
    p->lock = TaskLock{};
    p->raw_id[0] = p->model[0] = p->manufacturer[0] = p->command_set[0] = '\0';
    p->raw_id_len = 0;
    p->status_detail = p->status_word = 0;
    // Marks the object as heap-owned only if it is the latest port_alloc block; static objects get
    // null. The pointer is cleared afterwards so that the same block is not matched twice.
    p->heap_mark = (p == g_last_alloc) ? static_cast<void*>(p) : nullptr;
    if (p == g_last_alloc) g_last_alloc = nullptr;
    p->layered = 0;
    p->owner_task = -1;
    p->flush_timeout = 0;
    p->filters.clear();
    p->pjl = nullptr;
    ring_reset(p);
}

void pio_destroy(PeripheralIO* p) {
    fprintf(stderr, "%s %p killme\n", "~PeripheralIO", static_cast<void*>(p));
    std::vector<ReplyFilter*>().swap(p->filters);
}

void* port_alloc(size_t size) {
    void* block = calloc(1, size);
    if (!block) {
        fprintf(stderr, "port_alloc: out of memory (%zu bytes)\n", size);
        exit(1);
    }
    g_last_alloc = block;
    return block;
}

void port_free(PeripheralIO* p) {
    if (!p || p->heap_mark != p) return;
    // free runs no destructor, so the vector's storage has to go first.
    std::vector<ReplyFilter*>().swap(p->filters);
    free(p);
}

// ---- Base operations ---------------------------------------------------------------------

void pio_base_connect(PeripheralIO* p, intptr_t) {
    p->status_detail = 0;
    p->status_word = 0;
    p->flush_timeout = 0;
}

void pio_base_disconnect(PeripheralIO* p) {
    // A port that had no printer keeps its (empty) names: nothing for the listeners.
    bool named = p->raw_id[0] || p->model[0] || p->manufacturer[0] || p->command_set[0];
    p->pjl = nullptr;
    ring_reset(p);
    // A fresh lock drops the holder's count, which is why pio_base_close checks the count before
    // releasing.
    p->lock = TaskLock{};
    for (ReplyFilter* f : p->filters)
        if (f && f->ops && f->ops->destroy) f->ops->destroy(f);
    p->filters.clear();
    p->layered = 0;
    p->flush_timeout = 0;
    p->raw_id[0] = p->model[0] = p->manufacturer[0] = p->command_set[0] = '\0';
    p->raw_id_len = 0;
    p->connected = 0;
    p->brand = 0;
    // Fired last, so listeners find the names already cleared.
    if (named) event_fire(g_port_names_changed, p->port_index);
}

int pio_base_open(PeripheralIO* p, int mode, intptr_t arg) {
    bool in_task = task_current_id() >= 0;
    if (in_task) {
        // The count includes waiters: the first opener makes it 1 and goes on, the second makes it
        // 2 and waits.
        p->lock.count += 1;
        if (p->lock.count >= 2 && lock_wait(&p->lock, 0) != 1) return -1;
        p->owner_task = task_current_id();
    } else {
        if (!p->ready(mode & 3, arg)) return -1;
        // The flag stays in the handle, telling write not to wait and close not to release a lock
        // that was never taken.
        mode |= PORT_NO_TASK;
    }
    if (mode & (PORT_READ | PORT_WRITE)) return mode & 7;
    // A mode with neither direction gives no handle, so the lock is given back here.
    if (in_task) {
        lock_release(&p->lock);
        p->owner_task = -1;
    }
    return -1;
}

int pio_base_read(PeripheralIO* p, int handle, void* buf, size_t n, Ticks) {
    if (handle <= 0 || !(handle & PORT_READ)) return -1;
    auto* out = static_cast<uint8_t*>(buf);
    size_t copied = 0;
    while (copied < n && p->rx_count > 0) {
        // One run stops at the ring's end. With 10 bytes left there and 5 more at the start, the
        // first pass copies 10 and wraps to 0, the second copies 5.
        size_t run = static_cast<size_t>(p->rx_wpos > p->rx_rpos ? p->rx_wpos - p->rx_rpos
                                                                 : RX_RING_SIZE - p->rx_rpos);
        if (run > n - copied) run = n - copied;
        memcpy(out + copied, p->rx + p->rx_rpos, run);
        copied += run;
        p->rx_count -= static_cast<int32_t>(run);
        p->rx_rpos = static_cast<int32_t>((p->rx_rpos + run) % RX_RING_SIZE);
    }
    // An emptied ring starts over, so the scan mark cannot point at consumed bytes.
    if (p->rx_count == 0) ring_reset(p);
    return static_cast<int>(copied);
}

int pio_base_write(PeripheralIO* p, int handle, Buffer* record, Ticks timeout) {
    if (handle <= 0 || !(handle & PORT_WRITE)) return 0;
    while (p->connected) {
        if (p->enqueue(record)) return 1;
        // A handle from the main loop cannot wait: the record stays the caller's.
        if (handle & PORT_NO_TASK) return 0;
        uint32_t ev = task_wait(EV_WRITE_WAIT, wait_ticks(timeout));
        // Compared for equality: room signalled together with a cancel ends the write, as does a
        // time-out.
        if (ev != EV_PORT_IO) return 0;
    }
    return 0;
}

void pio_base_close(PeripheralIO* p, int handle) {
    if (handle <= 0) return;
    // An ECP handle, 0x300 and up, gives 3 here and keeps the ring.
    if ((handle >> 8) == 1) ring_reset(p);
    if (handle & PORT_NO_TASK) return;
    // Flushed while the lock is still held, so the next task cannot open the port before this
    // job's data is out or given up.
    if (p->connected && (handle & PORT_WRITE)) p->flush(p->flush_timeout);
    // A disconnect in between has reset the lock: nothing is left to release.
    if (p->lock.count > 0) lock_release(&p->lock);
    p->owner_task = -1;
}

int pio_base_control(PeripheralIO* p, int, int code, intptr_t arg) {
    switch (code) {
    case PCTL_STATUS_WORD:
        if (!arg) return -1;
        *reinterpret_cast<int32_t*>(arg) = PORT_STATUS_NO_SELECT;
        return 0;
    case PCTL_DEVICE_ID:
        // Hands out the port's own buffer, not a copy; a disconnect empties it.
        if (!arg) return -1;
        *reinterpret_cast<const char**>(arg) = p->raw_id;
        return 0;
    case PCTL_FLUSH_TIMEOUT:
        // Only the low 32 bits count, as a signed number: 0xFFFFFFFF becomes -1.
        p->flush_timeout = static_cast<Ticks>(static_cast<int32_t>(arg));
        return 0;
    default:
        return -1;
    }
}

void pio_base_service(PeripheralIO*) {}

int pio_base_enqueue(PeripheralIO*, Buffer* record) {
    printf("DummyWrite\n");
    fflush(stdout);
    port_release_buffer(0, record);
    return 1;
}

// ---- Placeholder and job opening --------------------------------------------------------

PeripheralIO* port_placeholder() {
    static PeripheralIO* placeholder = [] {
        // Static storage never matches a port_alloc block, so port_free ignores this object.
        static PeripheralIO object;
        pio_construct(&object, 0, 0, nullptr);
        return &object;
    }();
    return placeholder;
}

int open_for_job(PeripheralIO* p) {
    intptr_t arg = 0;
    if (p->kind == PORT_KIND_DOT4)
        arg = 0x82; // the print channel
    else if (p->kind == PORT_KIND_LPT && p->device_number >= 0 && p->device_number < 8)
        arg = g_params.pp[p->device_number].ecp;
    int handle = p->open(PORT_WRITE, arg);
    // Bit 0 asks a parallel port for ECP. If that open fails, the port is tried again without it;
    // 0x82 has bit 0 clear and is not retried.
    if (handle < 0 && (arg & 1)) handle = p->open(PORT_WRITE, 0);
    return handle;
}

const char* port_pjl_serial(PeripheralIO* p) {
    const PortFeature* feature = port_feature_with(&PortFeature::pjl_serial);
    // A null pjl, a missing feature and a null serial all end in an empty string, so callers need
    // no null check.
    if (!p->pjl || !feature) return "";
    const char* serial = feature->pjl_serial(p->pjl);
    return serial ? serial : "";
}

int port_pjl_control(PeripheralIO* p, int handle, int code, intptr_t arg) {
    const PortFeature* feature = port_feature_with(&PortFeature::pjl_control);
    if (!p->pjl || !feature) return -1;
    return feature->pjl_control(p->pjl, handle, code, arg);
}
