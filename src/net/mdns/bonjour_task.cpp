// Task "Bonjour": probes the names, announces them, answers queries until the link changes
// or the socket fails.
#include "net/ipconfig/ipconfig.h"
#include "net/mdns/bonjour.h"
#include "net/mdns/mdns.h"

#include "io/dispatcher.h"
#include "io/socket.h"
#include "params/params.h"
#include "product/product.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr uint32_t MDNS_GROUP = 0xE00000FB; // 224.0.0.251
constexpr uint16_t MDNS_PORT = 5353;
constexpr Ticks PROBE_STEP = 25;
constexpr Ticks ANNOUNCE_GAP = 100; // the repeated announcement follows a second later
constexpr int32_t RUN_WAIT = 10;
constexpr int NAME_TRIES = 40;
constexpr Ticks NAME_TRY_WAIT = 50;
constexpr size_t RECEIVE_SIZE = 9000;
constexpr int RESTART_WAITS = 10; // for a responder that is ending
constexpr int32_t RESTART_WAIT = 25;

BonjourContext* g_context = nullptr;
int g_task = -1;
uint8_t g_receive[RECEIVE_SIZE];

uint32_t own_address() {
    uint32_t a;
    memcpy(&a, ip_settings().address, 4);
    return a;
}

void close_socket(BonjourContext* c) {
    if (!c->socket) return;
    sock_delete(c->socket);
    c->socket = nullptr;
}

bool open_socket(BonjourContext* c) {
    close_socket(c);
    c->socket = multicast_socket_create(htonl(MDNS_GROUP), MDNS_PORT);
    if (!c->socket) return false;
    int fd = c->socket->fd;
    unsigned char ttl = 255;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    int unicast_ttl = 64;
    setsockopt(fd, IPPROTO_IP, IP_TTL, &unicast_ttl, sizeof unicast_ttl);
    in_addr own{c->address};
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &own, sizeof own);
    return true;
}

// True once an interface holds the own address: until then sends would leave from 0.0.0.0.
bool address_ready(uint32_t address) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = address;
    bool bound = bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0;
    close(fd);
    return bound;
}

void restart_probing(BonjourContext* c) {
    c->address = own_address();
    c->probe_state = -1;
    c->answer_time = 0;
    c->renames = 0;
    c->announcements = 0;
}

// The announcement is repeated once, a second after the first, for peers that missed it.
void repeat_announcement(BonjourContext* c, Ticks now) {
    if (c->announcements != 1 || now - c->step_time < ANNOUNCE_GAP) return;
    mdns_send(c, MDNS_SEND_ANNOUNCE, nullptr);
    c->announcements = 2;
}

// One probe-state step when its time has come.
void step(BonjourContext* c) {
    Ticks now = clock_ticks();
    if (c->probe_state < 0) {
        c->step_time = now - PROBE_STEP; // the first probe goes out at once
        c->probe_state = 0;
    }
    if (c->probe_state >= 4) {
        repeat_announcement(c, now);
        return;
    }
    if (now - c->step_time < PROBE_STEP) return;
    c->step_time = now;
    if (c->probe_state == 0) {
        // The address is still being checked for conflicts: probe once it is set.
        if (!address_ready(c->address)) return;
        in_addr own{c->address};
        setsockopt(c->socket->fd, IPPROTO_IP, IP_MULTICAST_IF, &own, sizeof own);
    }
    if (c->probe_state <= 2) {
        mdns_send(c, MDNS_SEND_HOST_PROBE, nullptr);
        mdns_send(c, MDNS_SEND_SERVICE_PROBE, nullptr);
        ++c->probe_state;
        return;
    }
    mdns_send(c, MDNS_SEND_ANNOUNCE, nullptr);
    c->probe_state = 4;
    c->announcements = 1;
    c->renames = 0;
    c->announced = true;
    if (c->conflict_counter == 0) return;
    const BonjourPrinterSource* names =
        bonjour_printer_sources().first_with(&BonjourPrinterSource::store_name);
    for (int p = 0; p < c->ports && names; ++p) {
        const char* stored = bonjour_port_text(&BonjourPrinterSource::stored_name, p);
        if (strcmp(stored, c->instance[p]) != 0 && *stored) names->store_name(p, c->instance[p]);
    }
}

// Sleeps until the next answer or probe step is due (0: until a datagram or an event): an idle
// responder does not wake the daemon between its steps.
int32_t receive_timeout(const BonjourContext* c) {
    Ticks now = clock_ticks();
    if (c->answer_time != 0) {
        Ticks left = c->answer_time - now;
        return left > 0 ? static_cast<int32_t>(left) : RUN_WAIT;
    }
    if (c->probe_state > 3 && c->announcements != 1) return 0;
    if (c->probe_state < 0) return 1;
    Ticks left = c->step_time + (c->probe_state > 3 ? ANNOUNCE_GAP : PROBE_STEP) - now;
    return left > 0 ? static_cast<int32_t>(left) : 1;
}

// Waits for one datagram; false when the task must end (socket failure).
bool receive(BonjourContext* c) {
    uint32_t ev = sock_wait(c->socket, 0, EV_LINK_CHANGE | EV_MDNS_RESTART, receive_timeout(c));
    if (ev & EV_LINK_CHANGE) {
        restart_probing(c); // the link came back: claim the names again
        return open_socket(c);
    }
    if (ev & EV_MDNS_RESTART) {
        bonjour_goodbye(); // the old names leave caches before the new ones are probed
        bonjour_fill_ports(c);
        bonjour_names(c, BONJOUR_PORTS);
        restart_probing(c);
        return open_socket(c);
    }
    if (ev & EV_TIMEOUT) {
        if (c->answer_time != 0) bonjour_send_pending(c);
        return true;
    }
    if (ev & TCP_ERR) return false;
    for (;;) {
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(c->socket->fd, g_receive, sizeof g_receive, MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n <= 0) return true;
        if (from.sin_addr.s_addr == c->address) continue; // our own sends
        mdns_process_message(c, g_receive, static_cast<size_t>(n), from.sin_addr.s_addr,
                             ntohs(from.sin_port));
        if (task_slice_over()) task_yield();
    }
}

void prepare(BonjourContext* c) {
    bonjour_fill_ports(c);
    bonjour_counter_from_params(c);
    for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
        bonjour_names(c, BONJOUR_PORTS);
        bool model_known = false;
        for (int p = 0; p < c->ports; ++p)
            if (*bonjour_port_text(&BonjourPrinterSource::model, p)) model_known = true;
        if (model_known) break;
        task_wait(0, NAME_TRY_WAIT);
    }
}

} // namespace

BonjourContext* bonjour_context() {
    return g_context;
}

Registry<BonjourPrinterSource>& bonjour_printer_sources() {
    static Registry<BonjourPrinterSource> sources;
    return sources;
}

bool bonjour_present() {
    return g_context != nullptr && g_task >= 0;
}

const char* bonjour_instance_name(int port) {
    if (!g_context || port < 0 || port >= BONJOUR_PORTS) return "";
    return g_context->instance[port];
}

void bonjour_start() {
    if (!g_params.bonjour) return;
    if (g_task >= 0) {
        task_signal(g_task, EV_MDNS_RESTART);
        return;
    }
    g_task = task_create(bonjour_task, 1280, 0, 0, "Bonjour");
}

void bonjour_restart() {
    if (!g_params.bonjour) return;
    // A waking signal would be lost on a task that is leaving its loop.
    for (int i = 0; i < RESTART_WAITS && g_task >= 0; ++i)
        task_wait(0, RESTART_WAIT);
    bonjour_start();
}

void bonjour_task(intptr_t, intptr_t) {
    if (task_current_id() != g_task) return;
    if (!g_context) {
        g_context = new BonjourContext;
        // The product's name cut to the room of a host name.
        snprintf(g_context->host, sizeof g_context->host, "%.*s",
                 static_cast<int>(sizeof g_context->host - 1), g_product.default_name);
    }
    BonjourContext* c = g_context;
    restart_probing(c);
    // The port is taken first: a query while the printers' models are learned waits unanswered
    // in the socket instead of being refused.
    bool opened = open_socket(c);
    prepare(c);
    restart_probing(c); // the address may have come meanwhile
    if (opened) {
        for (;;) {
            step(c);
            if (!receive(c)) break;
        }
    }
    close_socket(c);
    g_task = -1;
}

void bonjour_goodbye() {
    BonjourContext* c = g_context;
    if (!c || !c->announced) return;
    mdns_send(c, MDNS_SEND_GOODBYE, nullptr);
    c->announced = false;
    for (DnsSdService& row : g_dnssd_services)
        memset(row.announced, 0, sizeof row.announced);
    c->conflict_counter = 0;
}
