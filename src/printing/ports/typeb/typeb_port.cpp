// The Type-B card port object: its operations, the write queue of the data channel, the
// dispatcher callbacks of its seven devices, and the control codes answered from its caches.
#include "printing/ports/typeb/typeb_port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "io/net.h"
#include "platform/platform.h"
#include "printing/ports/record_queue.h"
#include "runtime/system.h"

namespace {

constexpr int UNIT_BYTES = 8192;
constexpr size_t READ_PIECE = 1024;
constexpr int32_t STATUS_UNREADABLE = 0x80; // not ready: a status that cannot be read
constexpr int FSYNC_TRIES = 10;
constexpr Ticks FSYNC_SLEEP = 100;
constexpr int OPENING_WAITS = 60; // close waits at most this many 100-tick steps
constexpr int CMD_PRINT_END = 8;

TypeBPort* as_typeb(PeripheralIO* p) {
    return static_cast<TypeBPort*>(p);
}

void write_step(TypeBPort* t) {
    if (t->q_count == 0) {
        clr_writefds(net_dispatcher(), t->fd_data);
        return;
    }
    Buffer& head = t->queue[t->q_rpos];
    if (head.length <= 0 || !head.data) {
        record_queue_sent(t);
        return;
    }
    ssize_t n = devio_write(t->fd_data, head.data, static_cast<size_t>(head.length));
    if (n <= 0) return; // tried again when the channel is writable
    record_queue_advance(t, n);
}

void read_step(TypeBPort* t) {
    int room = RX_RING_MAX - t->rx_count;
    if (room <= 0) {
        clr_readfds(net_dispatcher(), t->fd_data);
        return;
    }
    uint8_t scratch[READ_PIECE];
    size_t want = static_cast<size_t>(room) < sizeof scratch ? size_t(room) : sizeof scratch;
    ssize_t n = devio_read(t->fd_data, scratch, want);
    if (n > 0) {
        ring_append(t, scratch, static_cast<size_t>(n));
    } else if (n == 0) {
        clr_readfds(net_dispatcher(), t->fd_data); // the channel ended: nothing more to read
    }
}

// The status text of the card, "" when none was read.
const char* status_text(const TypeBPort* t) {
    return t->status_text;
}

int copy_text(intptr_t arg, const char* text) {
    auto* out = reinterpret_cast<PortTextBuffer*>(arg);
    if (!out || !out->text || out->size == 0) return -1;
    snprintf(out->text, out->size, "%s", text);
    return 0;
}

// Control code 5: the status text into the caller's Buffer (at most its size); -1 while the
// card has given none.
int copy_status(intptr_t arg, const char* text) {
    auto* out = reinterpret_cast<Buffer*>(arg);
    size_t n = strlen(text);
    if (!out || !out->data || out->size <= 0 || n == 0) return -1;
    if (n > size_t(out->size)) n = size_t(out->size);
    memcpy(out->data, text, n);
    out->length = intptr_t(n);
    return 0;
}

// "CD:" followed by "0" and "1" or "2" and a number at 11 characters after "CD:".
int card_data_flag(const char* text) {
    const char* at = strstr(text, "CD:");
    if (!at || strlen(at) < 14) return 0;
    if (at[3] != '0' || (at[4] != '1' && at[4] != '2')) return 0;
    unsigned value = 0;
    return sscanf(at + 11, "%08x", &value) == 1 ? 1 : 0;
}

// Items 110 to 114: the paper-source name into a PortTextBuffer; its length.
int paper_source(const TypeBPort* t, int item, intptr_t arg) {
    auto* out = reinterpret_cast<PortTextBuffer*>(arg);
    long code = typeb_paper_item(status_text(t), item, 0);
    const char* name = typeb_paper_source_name(int(code));
    if (!name || !out || !out->text || out->size == 0) return -1;
    snprintf(out->text, out->size, "%s", name);
    return int(strlen(out->text));
}

// Items 140 to 144: the paper size of the item times 1000; -2 when there is none.
int paper_size(const TypeBPort* t, int item, intptr_t arg) {
    long value = typeb_paper_item(status_text(t), item, 1);
    if (value < 0) return -2;
    if (arg) *reinterpret_cast<int32_t*>(arg) = int32_t(value * 1000);
    return int(value * 1000);
}

// Command-set items of the device ID before "BDC", plus 2.
int items_before_bdc(const TypeBPort* t) {
    const char* bdc = strstr(t->command_set, "BDC");
    if (!bdc) return 2;
    int items = 0;
    for (const char* c = t->command_set; c < bdc; ++c)
        if (*c == ',') ++items;
    return 2 + items;
}

int typeb_control(PeripheralIO* p, int handle, int code, intptr_t arg) {
    TypeBPort* t = as_typeb(p);
    switch (code) {
    case PCTL_STATUS_WORD:
        // Answered from the cache: the main loop's status poll must never wait for the card.
        if (!arg) return -1;
        *reinterpret_cast<int32_t*>(arg) =
            t->status_known ? t->status_word_cache : STATUS_UNREADABLE;
        return 0;
    case PCTL_STATUS_TEXT:
        return copy_text(arg, t->card_mode == CARD_DOT4 ? "level 3 ok"
                                                        : typeb_state_name(status_text(t)));
    case PCTL_EPSON_QUERY:
        return copy_status(arg, status_text(t));
    case PCTL_EPSON_READER:
        return port_epson_control(t, PCTL_EPSON_READER, 0);
    case PCTL_MAIN_SYSINFO: {
        auto* out = reinterpret_cast<PortTextBuffer*>(arg);
        if (!out || !out->text || out->size == 0) return -1;
        snprintf(out->text, out->size, "%s", t->info);
        return 0;
    }
    case 0x21:
    case 0x50:
        return card_data_flag(status_text(t));
    case 0x22:
    case 0x23:
        return 0;
    case 0x32:
        return typeb_info_has_d4(t->info) ? 1 : 0;
    case 88: {
        auto* out = reinterpret_cast<PortTextBuffer*>(arg);
        return out && out->text ? typeb_info_program(t->info, out->text, out->size) : -1;
    }
    case 109:
        return t->info[0] && t->info[1] && t->info[2] == 'P' ? 8 : 4;
    case 200:
        if (arg) *reinterpret_cast<uint32_t*>(arg) = typeb_status_quad(status_text(t));
        return 0;
    case 210:
        return items_before_bdc(t);
    case 300:
        return t->card_mode;
    default:
        break;
    }
    if (code >= 110 && code <= 114) return paper_source(t, code - 110, arg);
    if (code >= 140 && code <= 144) return paper_size(t, code - 140, arg);
    if (code >= 150 && code <= 154) return -2;
    return pio_base_control(p, handle, code, arg);
}

void typeb_connect(PeripheralIO* p, intptr_t arg) {
    TypeBPort* t = as_typeb(p);
    pio_base_connect(p, arg);
    if (t->connected || t->started) return;
    t->started = true;
    task_create(typeb_init_task, 2048, reinterpret_cast<intptr_t>(t), 0, "epson_init");
}

void typeb_disconnect(PeripheralIO* p) {
    TypeBPort* t = as_typeb(p);
    if (t->connected) typeb_card_shutdown(t);
    port_epson_drop(p);
    record_queue_clear(t);
    if (t->owner_task >= 0) task_signal(t->owner_task, EV_JOB_CANCEL);
    int mode = t->card_mode;
    pio_base_disconnect(p);
    t->card_mode = mode;
}

int typeb_open(PeripheralIO* p, int mode, intptr_t arg) {
    TypeBPort* t = as_typeb(p);
    if (t->data_taken || !t->connected) return -1;
    if (t->card_mode == CARD_DOT4) {
        int handle = pio_base_open(p, mode, arg);
        if (handle < 0) return -1;
        t->data_taken = true;
        t->channel_state = CHANNEL_OPENING;
        t->grant = false;
        t->print_task = task_create(typeb_open_print_task, 2048, reinterpret_cast<intptr_t>(t), 0,
                                    "epson_open_print");
        if (t->print_task < 0) t->channel_state = CHANNEL_FAILED;
        return handle;
    }
    int fd = devio_open(TYPEB_DATA, O_RDWR | O_NONBLOCK);
    if (fd < 0) return -1;
    t->fd_data = fd;
    t->channel_state = CHANNEL_OPEN; // the base open of a main-loop caller asks `ready`
    int handle = pio_base_open(p, mode, arg);
    if (handle < 0) {
        t->channel_state = CHANNEL_CLOSED;
        devio_close(fd);
        t->fd_data = -1;
        return -1;
    }
    t->data_taken = true;
    typeb_attach(t, &t->sock_data, fd, typeb_data_callback, true);
    set_writefds(net_dispatcher(), fd);
    return handle;
}

// fsync of the data device, tried a bounded number of times: a card that never drains does
// not hold the job for ever.
void sync_data(TypeBPort* t) {
    for (int k = 0; k < FSYNC_TRIES; ++k) {
        if (devio_fsync(t->fd_data) == 0) return;
        uint8_t state = 0;
        typeb_card_ioctl(t, TYPEB_GET_STATE, &state);
        task_wait(0, FSYNC_SLEEP);
    }
    fprintf(stderr, "epson: data device did not drain\n");
}

void typeb_close(PeripheralIO* p, int handle) {
    TypeBPort* t = as_typeb(p);
    for (int k = 0; k < OPENING_WAITS && t->channel_state == CHANNEL_OPENING; ++k)
        task_wait(0, 100);
    if (t->connected && t->channel_state == CHANNEL_OPEN) p->flush(0);
    if (t->fd_data >= 0 && t->card_mode != CARD_DOT4) {
        sync_data(t);
        if (t->card_mode == CARD_BYTES) {
            uint8_t status = 0;
            typeb_command(t, CMD_PRINT_END, nullptr, 0, &status);
        }
    }
    typeb_detach(&t->sock_data, &t->fd_data);
    t->channel_state = CHANNEL_CLOSED;
    pio_base_close(p, handle);
    t->data_taken = false;
}

void typeb_service(PeripheralIO* p) {
    TypeBPort* t = as_typeb(p);
    receive_dispatch(p, p->owner_task);
    if (t->fd_data >= 0 && t->sock_data && t->rx_count < RX_RING_MAX)
        set_readfds(net_dispatcher(), t->fd_data);
}

int typeb_online(PeripheralIO*) {
    return 1;
}

int typeb_unit(PeripheralIO*) {
    return UNIT_BYTES;
}

int typeb_answers_mib(PeripheralIO* p) {
    return as_typeb(p)->card_mode == CARD_DOT4 ? 1 : 0;
}

int mib_forward(PeripheralIO* p, int pdu, MibRequest* request) {
    TypeBPort* t = as_typeb(p);
    if (t->card_mode != CARD_DOT4 || !request || !request->oid || !request->value)
        return SNMP_GEN_ERR;
    return typeb_mib_request(t, pdu, request->oid, request->value);
}

int typeb_mib_get(PeripheralIO* p, MibRequest* request) {
    return mib_forward(p, SNMP_PDU_GET, request);
}

int typeb_mib_get_next(PeripheralIO* p, MibRequest* request) {
    return mib_forward(p, SNMP_PDU_GET_NEXT, request);
}

int typeb_mib_set(PeripheralIO* p, MibRequest* request) {
    return mib_forward(p, SNMP_PDU_SET, request);
}

int typeb_ready(PeripheralIO* p, int mode, intptr_t) {
    TypeBPort* t = as_typeb(p);
    // A print channel that could not be opened takes nothing of the job: its writer ends it.
    if ((mode & PORT_WRITE) && t->channel_state == CHANNEL_FAILED) return -1;
    if (mode & PORT_WRITE)
        return t->channel_state == CHANNEL_OPEN && t->q_count < TYPEB_QUEUE_MAX ? 1 : 0;
    return t->connected ? 1 : 0;
}

void typeb_flush(PeripheralIO* p, Ticks timeout) {
    TypeBPort* t = as_typeb(p);
    if (t->channel_state != CHANNEL_OPEN) return;
    record_queue_flush(t, timeout);
}

int typeb_setup(PeripheralIO*, int) {
    return 0;
}

int typeb_counts_pages(PeripheralIO* p) {
    const char* info = as_typeb(p)->info;
    return info[0] && info[1] && info[2] == 'P' ? 1 : 0;
}

// Queues a record when the print channel is open and has room; else the base write waits for
// the channel (its owner is signalled when it opens or a record leaves).
int typeb_enqueue(PeripheralIO* p, Buffer* record) {
    TypeBPort* t = as_typeb(p);
    if (t->channel_state != CHANNEL_OPEN || t->q_count >= TYPEB_QUEUE_MAX || t->fd_data < 0)
        return 0;
    record_queue_push(t, record);
    if (t->q_count == 1) write_step(t);
    if (t->q_count > 0) set_writefds(net_dispatcher(), t->fd_data);
    return 1;
}

PortOps make_ops() {
    PortOps ops = g_base_port_ops;
    ops.connect = typeb_connect;
    ops.disconnect = typeb_disconnect;
    ops.open = typeb_open;
    ops.close = typeb_close;
    ops.control = typeb_control;
    ops.service = typeb_service;
    ops.online = typeb_online;
    ops.write_unit = typeb_unit;
    ops.read_unit = typeb_unit;
    ops.answers_mib = typeb_answers_mib;
    ops.mib_get = typeb_mib_get;
    ops.mib_get_next = typeb_mib_get_next;
    ops.mib_set = typeb_mib_set;
    ops.ready = typeb_ready;
    ops.flush = typeb_flush;
    ops.setup = typeb_setup;
    ops.counts_pages = typeb_counts_pages;
    ops.enqueue = typeb_enqueue;
    return ops;
}

} // namespace

const PortOps g_typeb_port_ops = make_ops();

void typeb_attach(TypeBPort* t, Socket** sock, int fd, void (*callback)(int, int, void*),
                  bool read) {
    if (!*sock) *sock = new Socket();
    Socket* s = *sock;
    s->fd = fd;
    s->device = 1;
    s->callback = callback;
    s->callback_data = t;
    dispatcher_add_socket(net_dispatcher(), s);
    if (read) set_readfds(net_dispatcher(), fd);
}

// Safe from the device's own callback: the dispatcher's walk has already stepped past it, and
// the Socket is kept for the next open.
void typeb_detach(Socket** sock, int* fd) {
    if (*fd < 0) return;
    NetDispatcher* d = net_dispatcher();
    clr_readfds(d, *fd);
    clr_writefds(d, *fd);
    if (*sock) {
        dispatcher_remove_socket(d, *sock);
        (*sock)->fd = -1;
    }
    devio_close(*fd);
    *fd = -1;
}

void typeb_port_create(TypeBPort* t, int device_number, int port_index) {
    pio_construct(t, device_number, port_index, "epson_typb");
    t->kind = PORT_KIND_EPSON_CARD;
    t->ops = &g_typeb_port_ops;
    t->card_mode = CARD_NOT_STARTED;
    t->channel_state = CHANNEL_CLOSED;
    t->answer_owner = t->request_owner = t->mib_owner = -1;
    t->trap_task = t->print_task = t->status_task = -1;
}

PeripheralIO* typeb_port_new(int device_number, int port_index) {
    auto* t = new (port_alloc(sizeof(TypeBPort))) TypeBPort();
    typeb_port_create(t, device_number, port_index);
    return t;
}

int typeb_card_mode(int port) {
    PeripheralIO* p = port_active(port);
    return p && p->ops == &g_typeb_port_ops ? as_typeb(p)->card_mode : 0;
}

void typeb_port_install() {
    port_driver_register('B', PORT_KIND_EPSON_CARD, typeb_port_new);
}

void typeb_data_callback(int fd, int readable, void* data) {
    auto* t = static_cast<TypeBPort*>(data);
    if (!t || fd != t->fd_data) return;
    if (readable)
        read_step(t);
    else
        write_step(t);
}

void typeb_control_callback(int fd, int readable, void* data) {
    auto* t = static_cast<TypeBPort*>(data);
    if (!t || fd != t->fd_control || !readable) return;
    uint8_t byte = 0;
    ssize_t n = devio_read(fd, &byte, 1);
    if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) return;
    if (n < 0 && errno != ENOLINK && errno != ENODEV) return;
    // The IEEE 1284.4 link to the printer is gone: the daemon starts again.
    clr_readfds(net_dispatcher(), fd);
    fprintf(stderr, "epson: control channel lost\n");
    system_shutdown(SHUTDOWN_RESTART);
}

void typeb_mib_callback(int fd, int readable, void* data) {
    auto* t = static_cast<TypeBPort*>(data);
    if (!t || fd != t->fd_mib || !readable) return;
    clr_readfds(net_dispatcher(), fd);
    t->mib_ready = true;
    if (t->mib_owner >= 0) task_signal(t->mib_owner, EV_TYPEB);
}

void typeb_trap_callback(int fd, int readable, void* data) {
    auto* t = static_cast<TypeBPort*>(data);
    if (!t || fd != t->fd_trap || !readable) return;
    clr_readfds(net_dispatcher(), fd);
    t->trap_ready = true;
    if (t->trap_task >= 0) task_signal(t->trap_task, EV_TYPEB);
}

// The printer's requests on the command device: each byte is answered at once.
void typeb_cmd_callback(int fd, int readable, void* data) {
    auto* t = static_cast<TypeBPort*>(data);
    if (!t || fd != t->fd_cmd || !readable) return;
    uint8_t requests[64];
    ssize_t n = devio_read(fd, requests, sizeof requests);
    if (n == 0) clr_readfds(net_dispatcher(), fd);
    for (ssize_t k = 0; k < n; ++k) {
        uint8_t answer[TYPEB_FRAME_DATA_MAX + 8];
        int effect = REQ_EFFECT_NONE;
        size_t length =
            typeb_request_answer(requests[k], &t->frame, answer, sizeof answer, &effect);
        if (length > 0 && devio_write(fd, answer, length) < 0) perror("epson mncmd");
        if (effect == REQ_EFFECT_NONE || t->request_state == 0) continue;
        t->request_state = effect;
        if (t->request_owner >= 0) task_signal(t->request_owner, EV_TYPEB);
    }
}

// The answers on the operator-command device, fed to the exchange that waits for them.
void typeb_op_callback(int fd, int readable, void* data) {
    auto* t = static_cast<TypeBPort*>(data);
    if (!t || fd != t->fd_op || !readable) return;
    uint8_t bytes[READ_PIECE];
    ssize_t n = devio_read(fd, bytes, sizeof bytes);
    if (n == 0) clr_readfds(net_dispatcher(), fd);
    if (n <= 0) return;
    if (t->answer_owner < 0) return; // nobody asked: stray bytes are dropped
    typeb_answer_feed(&t->answer, bytes, size_t(n));
    if (t->answer.state != ANSWER_COMPLETE) return;
    clr_readfds(net_dispatcher(), fd);
    task_signal(t->answer_owner, EV_TYPEB);
}
