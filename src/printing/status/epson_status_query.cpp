// The Epson status query: the status record to the printer, its reply collected from the port
// (or read from the IEEE 1284.4 control channel), the kept answer when the printer cannot be
// asked, and the fixed error answer when nothing is known.
#include <cstdio>
#include <cstring>

#include "printing/status/epson_status.h"

namespace {

// Printer states that make the printer's own answer unreliable: paper jam, engine error, no
// select, service call, miscellaneous error.
constexpr int32_t FAULT_BITS = 0xC301;

void keep(EpsonStatusReader* r, const uint8_t* data, size_t n) {
    if (!r->cache.base) return;
    if (n > size_t(r->cache.size)) n = size_t(r->cache.size);
    memcpy(r->cache.base, data, n);
    r->cache.data = r->cache.base;
    r->cache.length = intptr_t(n);
}

void put(Buffer* out, const void* data, size_t n) {
    if (n > size_t(out->size)) n = size_t(out->size);
    memcpy(out->data, data, n);
    out->length = intptr_t(n);
}

// The kept answer; with none, the fixed answer that says "error, unknown".
bool fallback(EpsonStatusReader* r, Buffer* out) {
    if (r->cache.length > 0)
        put(out, r->cache.data, size_t(r->cache.length));
    else
        put(out, EPSON_UNKNOWN_STATUS, EPSON_UNKNOWN_LENGTH);
    return out->length > 0;
}

// A request record to the port as a heap record of its own (the port releases what it takes).
bool send(PeripheralIO* port, int handle, EpsonRecord record, Ticks timeout) {
    Buffer b{};
    if (!buffer_alloc(&b, intptr_t(record.length))) return false;
    memcpy(b.data, record.bytes, record.length);
    b.length = intptr_t(record.length);
    if (port->write(handle, &b, timeout)) return true;
    buffer_release(&b);
    return false;
}

// Closes the handle; a printer that does not take the records holds the close only so long.
void close_bounded(PeripheralIO* port, int handle) {
    Ticks kept = port->flush_timeout;
    port->flush_timeout = EPSON_WRITE_TICKS;
    port->close(handle);
    port->flush_timeout = kept;
}

bool dot4_query(EpsonStatusReader* r, Buffer* out) {
    PeripheralIO* port = r->port;
    int handle = port->open(PORT_READ | PORT_WRITE, EPSON_DOT4_CHANNEL);
    if (handle < 0) return false;
    int got = 0;
    // The printer must take the status request within a time, as any status wait.
    if (send(port, handle, epson_dot4_status(), EPSON_WRITE_TICKS))
        got = port->read(handle, out->data, size_t(out->size), EPSON_DOT4_TICKS);
    if (got > 0) {
        out->length = got;
        keep(r, out->data, size_t(got));
    }
    port->close(handle);
    return got > 0;
}

bool kept_first() {
    const EpsonCachePolicy* p = epson_cache_policies().first_with(&EpsonCachePolicy::kept_first);
    return p && p->kept_first();
}

// Why the printer is not asked now: its answer would not be its present state, or asking would
// disturb a job or wait where no task can wait. Null when it may be asked.
const char* not_asked(const EpsonStatusReader* r) {
    PeripheralIO* port = r->port;
    if (r->cache.length > 0 && kept_first()) return "cache";
    int32_t word = 0;
    if (port->control(0, PCTL_STATUS_WORD, reinterpret_cast<intptr_t>(&word)) == 0 &&
        (word & FAULT_BITS))
        return "fault";
    if (port->owner_task >= 0) {
        fprintf(stderr, "%s %d\n", "is_open", port->owner_task);
        return "busy";
    }
    return nullptr;
}

// Collects the reply of the mode from the port until it is complete or the time is up; its
// length in buf, 0 when none came whole.
size_t collect(EpsonStatusReader* r, uint8_t* buf, size_t* start) {
    size_t have = 0;
    Ticks begin = clock_ticks();
    for (;;) {
        size_t n = ring_read(r->port, buf + have, EPSON_REPLY_SIZE - have);
        have += n;
        size_t length = epson_reply_scan(r->mode, buf, &have, start);
        if (length) return length;
        if (clock_ticks() - begin >= EPSON_REPLY_TICKS || !r->port->connected) return 0;
        if (n == 0) task_wait(0, 1);
    }
}

// The BDC or EJL exchange: 1 answered; 0 the printer is silent or faulty (its kept answer no
// longer says how it is); -1 not asked now.
int port_query(EpsonStatusReader* r, Buffer* out) {
    PeripheralIO* port = r->port;
    if (const char* why = not_asked(r)) return strcmp(why, "fault") == 0 ? 0 : -1;
    int handle = port->open(PORT_READ | PORT_WRITE, 0);
    if (handle < 0) return -1;
    uint8_t stale[EPSON_REPLY_SIZE];
    while (ring_read(port, stale, sizeof stale) > 0) {
    }
    bool bdc = r->mode == EPSON_MODE_BDC;
    if (!send(port, handle, bdc ? epson_bdc_start() : epson_ejl_start(), EPSON_WRITE_TICKS)) {
        close_bounded(port, handle);
        return 0;
    }
    uint8_t reply[EPSON_REPLY_SIZE + 1];
    size_t start = 0;
    size_t length = collect(r, reply, &start);
    if (length) {
        reply[start + length] = '\0';
        put(out, reply + start, length);
        if (out->length < out->size) out->data[out->length] = '\0';
        keep(r, reply + start, length);
        send(port, handle, bdc ? epson_bdc_stop() : epson_ejl_stop(), EPSON_WRITE_TICKS);
    }
    close_bounded(port, handle);
    return length ? 1 : 0;
}

} // namespace

Registry<EpsonCachePolicy>& epson_cache_policies() {
    static Registry<EpsonCachePolicy> policies{"Epson cache policy"};
    return policies;
}

size_t ring_read(PeripheralIO* port, uint8_t* destination, size_t n) {
    size_t took = 0;
    while (took < n && port->chunk_count > 0) {
        RxChunk& c = port->chunks[port->chunk_rpos];
        size_t k = size_t(c.length) < n - took ? size_t(c.length) : n - took;
        memcpy(destination + took, c.data, k);
        took += k;
        if (k == size_t(c.length)) {
            Buffer whole;
            chunk_take(port, &whole);
            chunk_consume(port, &whole);
        } else {
            c.data += k;
            c.length -= intptr_t(k);
            ring_consume_to(port, int32_t(c.data - port->rx));
        }
    }
    return took;
}

bool epson_status_query(EpsonStatusReader* r, Buffer* out) {
    if (!r || !out || !out->data || out->size <= 0 || r->mode == EPSON_MODE_NONE || !r->port)
        return false;
    out->length = 0;
    // Outside a task nothing may wait on the printer: the kept answer serves.
    // So does it while another task is asking this reader's printer.
    if (task_current_id() < 0 || r->busy > 0) return fallback(r, out);
    r->busy += 1;
    bool answered = false;
    if (r->port->kind == PORT_KIND_DOT4) {
        answered = dot4_query(r, out);
        // A silent printer's last answer no longer says how it is.
        if (!answered) r->cache.length = 0;
    } else {
        int result = port_query(r, out);
        answered = result == 1;
        if (result == 0) r->cache.length = 0;
    }
    if (!answered) fallback(r, out);
    r->busy -= 1;
    if (r->dropped && r->busy == 0) {
        status_buffer_reset(r);
        status_buffer_free(r);
    }
    return out->length > 0;
}
