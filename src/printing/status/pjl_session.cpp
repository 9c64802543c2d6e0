// Life of the PJL status session: set-up on a port, the request queue and its one-write send,
// task "pjld" that asks for the configuration and switches on the unsolicited status, and the
// port daemon's feature that layers the session on a PJL printer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "printing/status/pjl.h"

namespace {

constexpr char UEL[] = "\x1b%-12345X";
constexpr int32_t PJLD_RETRY_TICKS = 50;
constexpr int PJLD_STACK = 2048;
// A printer that stops taking data holds the port at most this long per send.
constexpr Ticks PJL_WRITE_TICKS = 300;
constexpr intptr_t PJL_OPEN_ARG = 0x82;
constexpr size_t REQUEST_TEXT_SIZE = 256;

// One session per port slot, kept for the daemon's life: a reader may hold a session pointer
// while its port reconnects.
PJL_Parser g_slots[PORT_COUNT];

struct RequestWords {
    const char* words[5];
};

// The words of each request code after "@PJL".
RequestWords request_words(const PJL_Parser* s, uint8_t code) {
    switch (code) {
    case PJL_REQ_CONFIG:
        return {{" INFO", " CONFIG"}};
    case PJL_REQ_USTATUS_DEVICE:
        return {{" USTATUS", " DEVICE", " = ON"}};
    case PJL_REQ_USTATUS_PAGE:
        return {{" USTATUS", " PAGE", " = ON"}};
    case PJL_REQ_PAGECOUNT:
        return {{" INFO", " PAGECOUNT"}};
    case PJL_REQ_USTATUS_JOB:
        return {{" USTATUS", " JOB", " = ON"}};
    case PJL_REQ_STATUS:
        return {{" INFO", " STATUS"}};
    case PJL_REQ_MCONFIG:
        return {{" INFO", " MCONFIG"}};
    case PJL_REQ_ASSET:
        return {{" DINQUIRE", " MASSETNUM"}};
    case PJL_REQ_SET_ASSET:
        return {{" DEFAULT", " MASSETNUM", "=\"", s->asset, "\""}};
    case PJL_REQ_TONER_CAPACITY:
        return {{" INQUIRE", " MTONERCAPACITY"}};
    case PJL_REQ_TRAY_STATUS:
        return {{" INFO", " MINTRAYSTATUS"}};
    case PJL_REQ_VARIABLES:
        return {{" INFO", " VARIABLES"}};
    case PJL_REQ_MVARIABLES:
        return {{" INFO", " MVARIABLES"}};
    case PJL_REQ_USTATUS_OFF:
        return {{" USTATUS", "OFF"}};
    default:
        return {{}};
    }
}

uint8_t queue_pop(PjlQueue* q) {
    uint8_t code = q->code[q->head];
    q->head = (q->head + 1) % PJL_QUEUE_SIZE;
    q->count -= 1;
    return code;
}

void filter_convert(ReplyFilter* filter, Buffer* record) {
    auto* s = reinterpret_cast<PJL_Parser*>(filter);
    if (s->detached || !record || !record->data || record->length <= 0) return;
    pjl_receive(s, record->data, static_cast<size_t>(record->length));
}

void filter_nop(ReplyFilter*) {}

// The port went away: the session stops; its slot is reused by the next connect.
void filter_destroy(ReplyFilter* filter) {
    auto* s = reinterpret_cast<PJL_Parser*>(filter);
    s->detached = 1;
    s->port = nullptr;
}

constexpr ReplyFilterOps kFilterOps = {filter_convert, filter_nop, filter_destroy};

bool pjld_current(const PJL_Parser* s, uint32_t generation) {
    return !s->detached && s->port && s->generation == generation;
}

// Sends until the queue is empty, every 50 ticks; false when the session ended meanwhile.
bool send_all(PJL_Parser* s, uint32_t generation) {
    while (pjld_current(s, generation)) {
        if (pjl_request(s)) return true;
        task_wait(0, PJLD_RETRY_TICKS);
    }
    return false;
}

void pjld(intptr_t arg1, intptr_t arg2) {
    auto* s = reinterpret_cast<PJL_Parser*>(arg1);
    auto generation = static_cast<uint32_t>(arg2);
    if (!send_all(s, generation)) return;
    // A printer whose configuration never lists "DEVICE" keeps the task here until it goes.
    while (pjld_current(s, generation) && !s->configured)
        task_wait(0, PJLD_RETRY_TICKS);
    if (!pjld_current(s, generation)) return;
    if (s->full) pjl_queue_request(s, PJL_REQ_USTATUS_DEVICE);
    for (uint8_t code : {PJL_REQ_USTATUS_PAGE, PJL_REQ_USTATUS_JOB, PJL_REQ_MCONFIG, PJL_REQ_ASSET,
                         PJL_REQ_TONER_CAPACITY})
        pjl_queue_request(s, code);
    send_all(s, generation);
}

PJL_Parser* feature_session(PeripheralIO* p, int plain) {
    return pjl_session_new(p, plain);
}

const char* feature_serial(PJL_Parser* s) {
    return s ? s->serial : "";
}

int feature_control(PJL_Parser* s, int handle, int code, intptr_t arg) {
    return pjl_port_control(s, handle, code, arg);
}

} // namespace

void pjl_session_clear(PJL_Parser* s) {
    for (char** text : {&s->in_trays, &s->in_tray_status, &s->out_trays, &s->papers, &s->mvariables,
                        &s->variables}) {
        free(*text);
        *text = nullptr;
    }
}

void pjl_session_create(PJL_Parser* s, PeripheralIO* port, int full) {
    uint32_t generation = s->generation + 1;
    pjl_session_clear(s);
    memset(static_cast<void*>(s), 0, sizeof *s);
    s->generation = generation;
    s->filter.ops = &kFilterOps;
    s->port = port;
    s->full = full ? 1 : 0;
    s->black_toner = -1;
    pjl_queue_request(s, PJL_REQ_CONFIG);
    if (full)
        for (uint8_t code : {PJL_REQ_STATUS, PJL_REQ_PAGECOUNT, PJL_REQ_TRAY_STATUS,
                             PJL_REQ_VARIABLES, PJL_REQ_MVARIABLES})
            pjl_queue_request(s, code);
    if (!port) return;
    port_add_filter(port, &s->filter);
    task_create(pjld, PJLD_STACK, reinterpret_cast<intptr_t>(s), s->generation, "pjld");
}

PJL_Parser* pjl_session_new(PeripheralIO* port, int full) {
    if (!port) return nullptr;
    PJL_Parser* s = nullptr;
    if (port->port_index >= 0 && port->port_index < PORT_COUNT) {
        s = &g_slots[port->port_index];
    } else {
        s = static_cast<PJL_Parser*>(calloc(1, sizeof(PJL_Parser)));
        if (!s) return nullptr;
    }
    pjl_session_create(s, port, full);
    return s;
}

void pjl_install() {
    static PortFeature feature;
    feature.name = "pjl";
    feature.pjl_session = feature_session;
    feature.pjl_serial = feature_serial;
    feature.pjl_control = feature_control;
    port_feature_add(&feature);
}

bool pjl_request_queued(const PJL_Parser* s, uint8_t code) {
    const PjlQueue* q = &s->queue;
    for (int i = 0; i < q->count; ++i)
        if (q->code[(q->head + i) % PJL_QUEUE_SIZE] == code) return true;
    return false;
}

void pjl_queue_request(PJL_Parser* s, uint8_t code) {
    PjlQueue* q = &s->queue;
    // A request already waiting goes out once: callers that find the port busy ask again.
    if (q->count >= PJL_QUEUE_SIZE || pjl_request_queued(s, code)) return;
    q->code[(q->head + q->count) % PJL_QUEUE_SIZE] = code;
    q->count += 1;
}

size_t pjl_request_text(PJL_Parser* s, char* out, size_t size) {
    int n = text_append(out, size, 0, "%s", UEL);
    while (s->queue.count > 0) {
        if (static_cast<size_t>(n) > PJL_SEND_LIMIT) {
            fprintf(stderr, "PJL REQ QUEUE OVERRUN!!\n");
            break;
        }
        RequestWords r = request_words(s, queue_pop(&s->queue));
        n = text_append(out, size, n, "@PJL");
        for (const char* word : r.words)
            if (word) n = text_append(out, size, n, "%s", word);
        n = text_append(out, size, n, "\r\n");
    }
    n = text_append(out, size, n, "%s", UEL);
    return static_cast<size_t>(n);
}

int pjl_request(PJL_Parser* s) {
    if (s->queue.count == 0) return 1;
    PeripheralIO* p = s->port;
    if (!p || s->detached || task_current_id() < 0) return 0;
    fprintf(stderr, "%s %d\n", "is_open", p->owner_task);
    if (p->owner_task >= 0 || port_claim_owner(p->port_index) >= 0) return 0;
    int handle = p->open(PORT_WRITE, PJL_OPEN_ARG);
    if (handle < 1) return 0;
    uint32_t generation = s->generation;
    s->backup = s->queue;
    Buffer record{};
    bool sent = false;
    if (buffer_alloc(&record, REQUEST_TEXT_SIZE)) {
        size_t n = pjl_request_text(s, reinterpret_cast<char*>(record.data), REQUEST_TEXT_SIZE);
        record.length = static_cast<intptr_t>(n);
        // Once taken, the record belongs to the port.
        sent = p->write(handle, &record, PJL_WRITE_TICKS) != 0;
        if (!sent) buffer_release(&record);
    }
    // A disconnect meanwhile has reset the port (and a reconnect may have opened it again for
    // someone else and started the session over): nothing is left to close or put back.
    if (s->detached || s->generation != generation) return 0;
    if (!sent) s->queue = s->backup;
    // The close waits until the printer took the text, at most the send's time limit.
    Ticks before = p->flush_timeout;
    p->flush_timeout = PJL_WRITE_TICKS;
    p->close(handle);
    p->flush_timeout = before;
    return sent && s->queue.count == 0 ? 1 : 0;
}
