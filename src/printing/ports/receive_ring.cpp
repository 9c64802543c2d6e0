// The receive side of a port: the byte ring, the chunk ring that hands regions of it out
// without copying, and the pass of new bytes through the reply filters.
#include "printing/ports/ports_internal.h"

#include <cstring>

namespace {

constexpr int32_t N = RX_RING_SIZE;

// Bytes written since the scan mark.
int32_t unscanned(const PeripheralIO* p) {
    return (p->rx_wpos - p->scan_mark + N) % N;
}

bool chunk_extends(const PeripheralIO* p, const uint8_t* start) {
    return p->chunk_count > 0 && p->last_chunk &&
           p->last_chunk->data + p->last_chunk->length == start;
}

bool chunk_room(const PeripheralIO* p, const uint8_t* start) {
    return p->chunk_count < CHUNK_MAX || chunk_extends(p, start);
}

// Queues a region as a chunk, or grows the last chunk it continues; false without room.
bool chunk_add(PeripheralIO* p, const RxRegion& r) {
    if (r.length <= 0) return true;
    if (chunk_extends(p, r.start)) {
        p->last_chunk->length += r.length;
        return true;
    }
    if (p->chunk_count >= CHUNK_MAX) return false;
    RxChunk* slot = &p->chunks[p->chunk_wpos];
    slot->data = r.start;
    slot->length = r.length;
    p->chunk_wpos = (p->chunk_wpos + 1) % CHUNK_SLOTS;
    p->chunk_count += 1;
    p->last_chunk = slot;
    return true;
}

// Queues the unscanned bytes as chunks while there is room; the rest stays unscanned.
void chunk_regions(PeripheralIO* p) {
    RxRegion r;
    while (p->rx_wpos != p->scan_mark && chunk_room(p, p->rx + p->scan_mark)) {
        ring_next_region(p, &r);
        chunk_add(p, r);
    }
}

// The unscanned bytes as one record: a view into the ring, or a copy when they wrap.
bool describe_unscanned(PeripheralIO* p, int32_t n, std::vector<uint8_t>& linear, Buffer* rec) {
    bool wrapped = p->rx_wpos < p->scan_mark;
    uint8_t* start = p->rx + p->scan_mark;
    if (wrapped) {
        linear.assign(start, p->rx + N);
        linear.insert(linear.end(), p->rx, p->rx + p->rx_wpos);
        start = linear.data();
    }
    *rec = Buffer{start, n, n, start, 0};
    return wrapped;
}

} // namespace

int ring_append(PeripheralIO* p, const uint8_t* data, size_t n) {
    size_t stored = 0;
    while (stored < n && p->rx_count < RX_RING_MAX) {
        size_t room = static_cast<size_t>(RX_RING_MAX - p->rx_count);
        size_t run = static_cast<size_t>(N - p->rx_wpos);
        if (run > room) run = room;
        if (run > n - stored) run = n - stored;
        memmove(p->rx + p->rx_wpos, data + stored, run); // a filter's view may overlap
        stored += run;
        p->rx_count += static_cast<int32_t>(run);
        p->rx_wpos = static_cast<int32_t>((p->rx_wpos + run) % N);
    }
    return static_cast<int>(stored);
}

void ring_reset(PeripheralIO* p) {
    p->rx_wpos = p->rx_rpos = p->scan_mark = 0;
    p->rx_count = 0;
    p->chunk_wpos = p->chunk_rpos = p->chunk_count = 0;
    p->last_chunk = nullptr;
}

bool ring_next_region(PeripheralIO* p, RxRegion* region) {
    if (p->rx_wpos == p->scan_mark) return false;
    region->start = p->rx + p->scan_mark;
    if (p->rx_wpos > p->scan_mark) {
        region->length = p->rx_wpos - p->scan_mark;
        p->scan_mark = p->rx_wpos;
    } else {
        region->length = N - p->scan_mark;
        p->scan_mark = 0;
    }
    return true;
}

void ring_unwrite(PeripheralIO* p, int32_t n) {
    if (n <= 0) return;
    if (n > p->rx_count) n = p->rx_count;
    p->rx_count -= n;
    p->rx_wpos = (p->rx_wpos - n + N) % N;
    p->scan_mark = p->rx_wpos;
    if (p->rx_count == 0) ring_reset(p);
}

void ring_consume_to(PeripheralIO* p, int32_t position) {
    if (position < 0 || position > N) return;
    position %= N;
    int32_t distance = (position - p->rx_rpos + N) % N;
    if (distance > p->rx_count) return;
    p->rx_count -= distance;
    p->rx_rpos = position;
}

void receive_dispatch(PeripheralIO* p, int owner_task) {
    if (p->layered) return;
    int32_t n = unscanned(p);
    if (n == 0) return;
    // With every chunk slot taken the bytes wait, unscanned, until a chunk is consumed.
    if (owner_task >= 0 && !chunk_room(p, p->rx + p->scan_mark)) return;

    if (p->filters.empty()) {
        if (owner_task < 0) {
            ring_reset(p);
            return;
        }
        task_signal(owner_task, EV_PORT_DATA);
        chunk_regions(p);
        return;
    }

    std::vector<uint8_t> linear;
    Buffer rec;
    bool wrapped = describe_unscanned(p, n, linear, &rec);
    uint8_t* const start = rec.data;
    for (ReplyFilter* f : p->filters)
        if (f && f->ops && f->ops->convert) f->ops->convert(f, &rec);

    if (owner_task < 0) {
        // Nobody has the port open: the filters saw the bytes, now they are dropped.
        ring_reset(p);
    } else {
        task_signal(owner_task, EV_PORT_DATA);
        bool kept_in_place = !wrapped && rec.data == start && rec.length <= n;
        if (kept_in_place) {
            if (rec.length < n) ring_unwrite(p, n - static_cast<int32_t>(rec.length));
            p->scan_mark = p->rx_wpos;
            if (rec.length > 0) chunk_add(p, RxRegion{start, rec.length});
        } else {
            // Replaced (or wrapped) data goes back into the ring in place of what arrived.
            ring_unwrite(p, n);
            if (rec.data && rec.length > 0)
                ring_append(p, rec.data, static_cast<size_t>(rec.length));
            chunk_regions(p);
            // Filtered bytes without a chunk slot are not filtered twice: they are passed over.
            p->scan_mark = p->rx_wpos;
        }
    }
    buffer_release(&rec);
}

int chunk_take(PeripheralIO* p, Buffer* record) {
    if (p->chunk_count == 0) return 0;
    const RxChunk& c = p->chunks[p->chunk_rpos];
    *record = Buffer{c.data, c.length, c.length, c.data, 0};
    p->chunk_rpos = (p->chunk_rpos + 1) % CHUNK_SLOTS;
    p->chunk_count -= 1;
    return 1;
}

void chunk_consume(PeripheralIO* p, const Buffer* chunk) {
    if (!chunk || !chunk->data) return;
    if (chunk->data < p->rx || chunk->data > p->rx + N) return; // not a region of this ring
    auto end = (chunk->data - p->rx) + chunk->length;
    if (end < 0 || end > N) return;
    ring_consume_to(p, static_cast<int32_t>(end));
    if (p->rx_count == 0) ring_reset(p);
}

void port_add_filter(PeripheralIO* p, ReplyFilter* filter) {
    if (filter) p->filters.push_back(filter);
}
