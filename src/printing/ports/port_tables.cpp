// The physical and active port tables, the job handles, the port-table lock and the
// port-by-index interface through which the rest of the system reaches a printer port.
#include "printing/ports/ports_internal.h"
#include "printing/ports/port_events.h"

#include "params/params.h"

namespace {

PeripheralIO* g_physical[PORT_COUNT];
PeripheralIO* g_active[PORT_COUNT];
int g_job_handle[PORT_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1};
bool g_data_lost[PORT_COUNT] = {}; // job data dropped by the port since the job opened it
PortTableLock g_table_lock;
bool g_stopping = false;  // the ports' stop has begun
int g_stopping_port = -1; // the port the stop is disconnecting

constexpr int TABLE_LOCK_WAITERS = 4;
constexpr int TABLE_LOCK_RING = 5;
constexpr uint32_t MSG_LOCK_HANDOVER = 2;
constexpr uint32_t BINARY_PROTOCOL_FLAGS = 0x2 | 0x4 | 0x8;
// An ending link lets go of its device within the port daemon's pass and its own waits.
constexpr Ticks LET_GO_WAIT = 2 * PORTD_PASS_TICKS;
constexpr int32_t LET_GO_LOOK = 5;

bool valid(int i) {
    return i >= 0 && i < PORT_COUNT;
}

// The status word the claims last reported for a port that gives none itself.
uint16_t claim_status(int i) {
    const PortClaimProvider* claims = port_claim_with(&PortClaimProvider::status);
    return claims ? claims->status(i) : PORT_STATUS_NO_SELECT;
}

// Takes the caller's id out of the lock's queue, keeping the others in order.
bool lock_dequeue(PortTableLock* lock, int id) {
    bool found = false;
    for (int n = lock->queued; n > 0; --n) {
        int queued = lock->ring[lock->rpos];
        lock->rpos = (lock->rpos + 1) % TABLE_LOCK_RING;
        --lock->queued;
        if (!found && queued == id) {
            found = true;
            continue;
        }
        lock->ring[lock->wpos] = queued;
        lock->wpos = (lock->wpos + 1) % TABLE_LOCK_RING;
        ++lock->queued;
    }
    return found;
}

} // namespace

// ---- Tables ---------------------------------------------------------------------------------

void port_tables_init() {
    for (int i = 0; i < PORT_COUNT; ++i) {
        g_physical[i] = g_active[i] = port_placeholder();
        g_job_handle[i] = -1;
        g_data_lost[i] = false;
    }
    g_table_lock = PortTableLock{};
    g_stopping = false;
    g_stopping_port = -1;
}

PeripheralIO* port_physical(int i) {
    return valid(i) && g_physical[i] ? g_physical[i] : port_placeholder();
}

PeripheralIO* port_active(int i) {
    return valid(i) && g_active[i] ? g_active[i] : port_placeholder();
}

void port_set_physical(int i, PeripheralIO* p) {
    if (valid(i)) g_physical[i] = p ? p : port_placeholder();
}

void port_set_active(int i, PeripheralIO* p) {
    if (!valid(i)) return;
    g_active[i] = p ? p : port_placeholder();
    event_fire(g_port_object_changed, i);
}

int port_job_handle(int i) {
    return valid(i) ? g_job_handle[i] : -1;
}

void port_job_handles_clear() {
    for (int& handle : g_job_handle)
        handle = -1;
}

int ports_count() {
    uint32_t n = g_product.printer_ports;
    return n > PORT_COUNT ? PORT_COUNT : static_cast<int>(n);
}

// ---- Port-table lock --------------------------------------------------------------------------

PortTableLock* port_table_lock() {
    return &g_table_lock;
}

int port_lock_wait(PortTableLock* lock) {
    int self = task_current_id();
    if (self < 0 || lock->queued >= TABLE_LOCK_WAITERS) {
        lock->count -= 1;
        return 0;
    }
    lock->ring[lock->wpos] = self;
    lock->wpos = (lock->wpos + 1) % TABLE_LOCK_RING;
    ++lock->queued;
    if (task_receive(MSG_LOCK_HANDOVER, 0) != -1) return 1;
    if (lock_dequeue(lock, self)) lock->count -= 1;
    return 0;
}

void port_lock_release(PortTableLock* lock) {
    lock->count -= 1;
    if (lock->count >= 1 && lock->queued > 0) {
        int next = lock->ring[lock->rpos];
        lock->rpos = (lock->rpos + 1) % TABLE_LOCK_RING;
        --lock->queued;
        task_post(next, MSG_LOCK_HANDOVER, 0);
    }
}

int port_table_lock_take(PortTableLock* lock) {
    lock->count += 1;
    if (lock->count == 1) return 1;
    return port_lock_wait(lock);
}

int port_lock_take(TaskLock* lock, int32_t timeout) {
    lock->count += 1;
    if (lock->count == 1) return 1;
    return lock_wait(lock, timeout);
}

// ---- Port-by-index interface --------------------------------------------------------------------

uint16_t port_status_word(int i) {
    // A port the stop leaves alone is not asked: the status last reported stands.
    if (!port_may_wait(i)) return claim_status(i);
    int32_t word = 0;
    if (port_active(i)->control(port_job_handle(i), PCTL_STATUS_WORD,
                                reinterpret_cast<intptr_t>(&word)) == -1)
        return claim_status(i);
    return static_cast<uint16_t>(word);
}

const char* port_device_id(int i) {
    if (!valid(i)) return "";
    const char* id = nullptr;
    if (port_active(i)->control(port_job_handle(i), PCTL_DEVICE_ID,
                                reinterpret_cast<intptr_t>(&id)) != 0 ||
        !id)
        return "";
    return id;
}

const char* port_model(int i) {
    return valid(i) ? port_active(i)->model : "";
}

const char* port_manufacturer(int i) {
    return valid(i) ? port_active(i)->manufacturer : "";
}

const char* port_command_set(int i) {
    return valid(i) ? port_active(i)->command_set : "";
}

const char* port_serial_number(int i) {
    return valid(i) ? port_pjl_serial(port_active(i)) : "";
}

intptr_t port_descriptor(int i) {
    intptr_t word = 0;
    port_active(i)->control(port_job_handle(i), PCTL_DESCRIPTOR, reinterpret_cast<intptr_t>(&word));
    return word;
}

int port_open_reverse(int i) {
    if (!valid(i)) return 0;
    g_job_handle[i] = open_for_job(port_active(i));
    if (g_job_handle[i] < 0) return 0;
    g_data_lost[i] = false;
    port_drain_received(i);
    return 1;
}

int port_close_reverse(int i) {
    if (!valid(i)) return 1;
    // The close flushes: a device lost meanwhile is noted before it returns.
    port_active(i)->close(g_job_handle[i]);
    g_job_handle[i] = -1;
    bool lost = g_data_lost[i];
    g_data_lost[i] = false;
    return lost ? 0 : 1;
}

void port_note_data_lost(int i) {
    if (valid(i)) g_data_lost[i] = true;
}

bool port_data_lost(int i) {
    return valid(i) && g_data_lost[i];
}

bool port_has_driver(int i) {
    return valid(i) && port_physical(i) != port_placeholder();
}

int port_write(int i, Buffer* record) {
    if (!valid(i)) return 0;
    PeripheralIO* p = port_active(i);
    uint32_t binary = port_claim_mode(i) & BINARY_PROTOCOL_FLAGS;
    const PortClaimProvider* claims = port_claim_with(&PortClaimProvider::binary_encode);
    // An empty record is the flush marker: it goes to the port as it is.
    if (!binary || !claims || record->length <= 0) return p->write(g_job_handle[i], record, 0);
    Buffer encoded{};
    if (!claims->binary_encode(i, record, &encoded, binary) || encoded.length <= 0) {
        buffer_release(&encoded);
        return 0;
    }
    if (p->write(g_job_handle[i], &encoded, 0)) {
        buffer_release(record);
        return 1;
    }
    buffer_release(&encoded);
    return 0;
}

int port_writable(int i) {
    if (!valid(i) || !port_active(i)->connected) return -1;
    return port_active(i)->ready(PORT_WRITE, 0);
}

void port_wait_let_go(int i) {
    if (!valid(i) || task_current_id() < 0) return;
    PeripheralIO* link = port_active(i);
    if (link == port_physical(i) || link == port_placeholder()) return; // no layered link
    Ticks end = clock_ticks() + LET_GO_WAIT;
    // The link is compared first: once the port daemon has replaced it, it may be freed.
    while (port_active(i) == link && !link->connected && port_physical(i)->connected &&
           clock_ticks() < end)
        task_wait(EV_PORT_IO, LET_GO_LOOK);
}

int port_protocol_setup(int i) {
    const PortClaimProvider* claims = port_claim_with(&PortClaimProvider::protocol_setup);
    if (valid(i) && claims) claims->protocol_setup(port_active(i), g_job_handle[i], i);
    return 1;
}

int port_protocol_return(int i) {
    const PortClaimProvider* claims = port_claim_with(&PortClaimProvider::protocol_return);
    if (valid(i) && claims) claims->protocol_return(port_active(i), g_job_handle[i], i);
    return 1;
}

int port_next_received(int i, Buffer* record) {
    return chunk_take(port_active(i), record);
}

void port_consume_received(int i, const Buffer* chunk) {
    chunk_consume(port_active(i), chunk);
}

void port_drain_received(int i) {
    Buffer chunk;
    while (port_next_received(i, &chunk))
        port_consume_received(i, &chunk);
}

uint32_t port_has_data(int i, uint32_t mask) {
    return (port_active(i)->rx_count > 0 ? EV_PORT_DATA : 0u) & mask;
}

bool ports_stopping() {
    return g_stopping;
}

void ports_stop_begin() {
    g_stopping = true;
}

bool port_may_wait(int i) {
    return !g_stopping || i == g_stopping_port;
}

void port_stop_disconnect(int i) {
    g_stopping_port = i;
    PeripheralIO* p = port_active(i);
    if (p != port_placeholder()) p->disconnect();
    g_stopping_port = -1;
}

void ports_service_all() {
    for (int i = 0; i < ports_count(); ++i) {
        // A stopping port is left alone, but for the one being disconnected.
        if (!port_may_wait(i)) continue;
        // A session layered on the port serves the physical port as part of its own pass.
        PeripheralIO* active = port_active(i);
        (active->kind == PORT_KIND_DOT4 ? active : port_physical(i))->service();
    }
}

void port_release_buffer(int, Buffer* record) {
    if (!record) return;
    buffer_release(record);
}
