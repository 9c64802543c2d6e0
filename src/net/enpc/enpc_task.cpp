// Task "Enpc": the datagram service on port 3289. Each received request goes through
// enpc_input into the task's record queue; the task answers the queued requests in order and
// then carries out what a set asked for (new IP settings, the unlock window, a new password,
// a restart or a factory reset).
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "io/dispatcher.h"
#include "io/login_failure.h"
#include "io/socket.h"
#include "net/enpc/enpc.h"
#include "net/ipconfig/ipconfig.h"
#include "params/params.h"
#include "product/product.h"

namespace {

constexpr Ticks WINDOW_UNIT = 100;
constexpr int32_t ERROR_PAUSE = TICKS_PER_SECOND;

Ticks g_window_end = 0; // end of the unlock window (0: never opened)

// A queued request: the sender's address, then the request bytes.
struct QueuedPeer {
    sockaddr_storage address;
    socklen_t length;
};

const EnpcPrinterSource* source_with(auto EnpcPrinterSource::*slot) {
    return enpc_printer_sources().first_with(slot);
}

int epson_port() {
    const EnpcPrinterSource* s = source_with(&EnpcPrinterSource::epson_port);
    return s ? s->epson_port() : -1;
}

const char* port_text(const char* (*EnpcPrinterSource::*slot)(int), int port) {
    const EnpcPrinterSource* s = source_with(slot);
    const char* text = s ? (s->*slot)(port) : nullptr;
    return text ? text : "";
}

// Without a reader of the card's mode the port counts as one without an Epson card.
int card_mode(int port) {
    const EnpcPrinterSource* s = source_with(&EnpcPrinterSource::card_mode);
    return s ? s->card_mode(port) : 0;
}

// The printer's Epson status into out: its length, or -1 when it could not be read.
int epson_status(int port, uint8_t* out, size_t size) {
    const EnpcPrinterSource* s = source_with(&EnpcPrinterSource::epson_status);
    return s ? s->epson_status(port, out, size) : -1;
}

EnpcDevice this_device(int port) {
    EnpcDevice d{};
    // The board's address, as the status page shows it: a tool sets by the address it read.
    memcpy(d.mac, g_product.ethaddr0, 6);
    d.hw_major = static_cast<uint8_t>(g_product.hw_major);
    d.hw_minor = static_cast<uint8_t>(g_product.hw_minor);
    uint32_t release = software_release_word();
    d.sw_major = static_cast<uint8_t>(release >> 24);
    d.sw_minor = static_cast<uint8_t>(release >> 16);
    Ipv4Settings ip = ip_settings();
    d.dhcp = ip.dhcp;
    d.bootp = ip.bootp;
    memcpy(d.ip, ip.address, 4);
    memcpy(d.mask, ip.mask, 4);
    memcpy(d.gate, ip.gateway, 4);
    d.port = port;
    d.model = port_text(&EnpcPrinterSource::model, port);
    d.device_id = port_text(&EnpcPrinterSource::device_id, port);
    d.card_mode = card_mode(port);
    return d;
}

bool window_open() {
    return g_window_end > clock_ticks();
}

// The settings are stored for the next start.
void apply_ip(const EnpcAction& a) {
    Ipv4NextStart next;
    next.dhcp = a.dhcp;
    next.bootp = a.bootp;
    next.addresses = a.addresses;
    memcpy(next.address, a.ip, 4);
    memcpy(next.mask, a.mask, 4);
    memcpy(next.gateway, a.gate, 4);
    next.set_by = IP_BY_ENPC;
    if (ip_store_next_start(next))
        printf("enpc: new address %d.%d.%d.%d\n", a.ip[0], a.ip[1], a.ip[2], a.ip[3]);
}

// After the reply has left.
void apply(const EnpcAction& a) {
    if (a.set_ip) apply_ip(a);
    switch (a.password_op) {
    case ENPC_PW_OPEN_WINDOW:
        g_window_end = clock_ticks() + a.window_units * WINDOW_UNIT;
        break;
    case ENPC_PW_CLOSE_WINDOW:
        g_window_end = 0;
        break;
    case ENPC_PW_STORE:
        if (a.store_password) params_set("passwd", a.password, 1);
        remote_config_apply(0x100);
        break;
    case ENPC_PW_RESTART:
        remote_config_apply(0x100);
        break;
    case ENPC_PW_FACTORY:
        remote_config_apply(-1);
        break;
    case ENPC_PW_NONE:
        break;
    }
}

void answer(Socket* s, const QueuedPeer& peer, const uint8_t* bytes, size_t size) {
    const auto* from = reinterpret_cast<const sockaddr*>(&peer.address);
    if (from->sa_family != AF_INET || !ip_sender_admitted(from)) return;
    int port = epson_port();
    EnpcRequest request;
    if (port < 0 || !enpc_read_request(bytes, size, &request)) return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(from);
    uint8_t source[4];
    memcpy(source, &in->sin_addr, 4);
    Ipv4Settings ip = ip_settings();
    if (request.command == 'q' && !enpc_same_subnet(source, ip.address, ip.mask)) return;
    // The device password: a source that gave a wrong one is not answered for a pause after it,
    // but for requests that carry none (no forged flood of wrong ones silences the service).
    Ticks now = clock_ticks();
    if (enpc_carries_password(request) && login_failure_paused(peer.address, now)) return;
    static uint8_t reply[ENPC_REPLY_MAX];
    EnpcAccess access{g_params.passwd, window_open()};
    EnpcAction action;
    EnpcDevice device = this_device(port);
    // The printer is asked for its status only when the request wants it (and a card is there).
    static uint8_t status[ENPC_STATUS_MAX];
    if (device.card_mode > 1 && enpc_wants_status(request)) {
        device.status = status;
        device.status_length = epson_status(port, status, sizeof status);
    }
    size_t n = enpc_answer(request, device, access, reply, sizeof reply, &action);
    if (n == 0) return;
    if (action.wrong_password) login_failure_note(peer.address, now);
    sock_set_peer_addr(s, from, peer.length);
    sock_send_datagram(s, reply, n, 1);
    apply(action);
}

void answer_queued(Socket* s) {
    Buffer record;
    while (task_get_record(&record)) {
        QueuedPeer peer;
        if (record.length >= static_cast<intptr_t>(sizeof peer)) {
            memcpy(&peer, record.data, sizeof peer);
            answer(s, peer, record.data + sizeof peer,
                   static_cast<size_t>(record.length) - sizeof peer);
        }
        buffer_release(&record);
    }
}

} // namespace

Registry<EnpcPrinterSource>& enpc_printer_sources() {
    static Registry<EnpcPrinterSource> sources;
    return sources;
}

bool enpc_cache_first() {
    return g_params.enpcCache != 0;
}

int enpc_input(const uint8_t* data, size_t length, const sockaddr* peer, socklen_t peer_length) {
    int id = task_find_by_ptype(ENPC_TASK_TYPE, ENPC_TASK_TAG);
    if (id < 0 || !data || length == 0 || length > ENPC_REQUEST_MAX || !peer ||
        peer_length > sizeof(sockaddr_storage))
        return 1;
    QueuedPeer queued{};
    memcpy(&queued.address, peer, peer_length);
    queued.length = peer_length;
    Buffer record;
    if (!buffer_alloc(&record, static_cast<intptr_t>(sizeof queued + length))) return 1;
    memcpy(record.data, &queued, sizeof queued);
    memcpy(record.data + sizeof queued, data, length);
    record.length = static_cast<intptr_t>(sizeof queued + length);
    if (task_post_record(id, &record)) return 0;
    buffer_release(&record);
    return 1;
}

void enpc_task(intptr_t socket_arg, intptr_t) {
    auto* s = reinterpret_cast<Socket*>(socket_arg);
    task_set_ptype(ENPC_TASK_TYPE, ENPC_TASK_TAG);
    for (;;) {
        Buffer datagram;
        int n = sock_recv_datagram(s, &datagram, 0, nullptr);
        if (n < 0 && n != IO_TIMEOUT) task_wait(0, ERROR_PAUSE);
        if (n > 0)
            enpc_input(datagram.data, static_cast<size_t>(n),
                       reinterpret_cast<const sockaddr*>(&s->peer), sizeof s->peer);
        buffer_release(&datagram);
        answer_queued(s);
    }
}

void enpc_start() {
    ServiceRecord rec;
    rec.port = ENPC_PORT;
    rec.family = AF_INET;
    rec.type = SOCK_DGRAM;
    rec.limit = 0;
    rec.entry = enpc_task;
    rec.stack = ENPC_STACK;
    rec.name = "Enpc";
    service_register(rec);
}
