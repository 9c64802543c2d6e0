// Task "zebra": receives discovery requests on the Zebra multicast group and port, answers
// discovers and takes set-address and restart requests for this device.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "io/socket.h"
#include "net/interface/interface.h"
#include "net/ipconfig/ipconfig.h"
#include "net/zebra/zebra.h"
#include "params/params.h"
#include "product/product.h"
#include "runtime/system.h"

namespace {

constexpr int32_t ERROR_PAUSE = TICKS_PER_SECOND;

ZebraQuiet g_quiet;

bool password_set() {
    return g_params.passwd && g_params.passwd[0];
}

bool version_is_development() {
    const char* v = g_software_params.version;
    size_t n = strnlen(v, sizeof g_software_params.version);
    for (size_t i = 0; i + 4 <= n; ++i)
        if (memcmp(v + i, "-dev", 4) == 0) return true;
    return false;
}

const char* community() {
    const ZebraSource* s = zebra_sources().first_with(&ZebraSource::community);
    return s ? s->community : "";
}

const char* port_model(int port) {
    const ZebraSource* s = zebra_sources().first_with(&ZebraSource::port_model);
    return s ? s->port_model(port) : nullptr;
}

ZebraDevice this_device(char* link_text, size_t link_capacity) {
    ZebraDevice d{};
    d.hw_project = g_product.hw_project;
    d.product_name = g_product.product_name;
    d.year = g_product.year;
    d.month = g_product.month;
    d.release = software_release_word();
    d.development = version_is_development();
    memcpy(d.mac, g_own_mac_addr, 6);
    d.serial_no = g_product.serial_no;
    Ipv4Settings ip = ip_settings();
    d.dhcp = ip.dhcp;
    memcpy(d.ip, ip.address, 4);
    memcpy(d.mask, ip.mask, 4);
    memcpy(d.gate, ip.gateway, 4);
    d.default_name = g_product.default_name;
    link_text[0] = '\0';
    net_linkStr(link_text, link_capacity, 0);
    d.link_text = link_text;
    d.community = community();
    d.password_set = password_set();
    d.ports = static_cast<int>(g_product.printer_ports);
    for (int i = 0; i < ZEBRA_PORTS_MAX; ++i)
        d.models[i] = port_model(i);
    return d;
}

// From the receiving socket (source port zebra_port): a second socket bound to the port would
// take the requests that arrive while it exists.
void send_reply(Socket* s) {
    static uint8_t record[ZEBRA_REPLY_MAX];
    char link_text[128];
    size_t length =
        zebra_build_reply(this_device(link_text, sizeof link_text), record, sizeof record);
    if (length) sock_send_datagram(s, record, length, 1);
}

bool own_tail(const uint8_t tail[3]) {
    return memcmp(tail, g_own_mac_addr + 3, 3) == 0;
}

// One request; true when the device is to restart.
bool handle(Socket* s, const uint8_t* data, size_t length) {
    auto* peer = reinterpret_cast<const sockaddr_in*>(&s->peer);
    ZebraRequest r;
    if (!zebra_parse_request(data, length, g_own_mac_addr + 3, &r)) return false;
    switch (r.command) {
    case ZEBRA_DISCOVER:
        if (zebra_discover_answered(&g_quiet, ntohs(peer->sin_port), r.lists_own, clock_ticks()))
            send_reply(s);
        return false;
    case ZEBRA_SET_ADDRESS:
        // The tool sends no password: with one set, the address stays as it is.
        if (!own_tail(r.mac_tail) || password_set() ||
            memcmp(r.address, ip_settings().address, 4) == 0)
            return false;
        if (r.address[0] == 0 || r.address[0] >= 224) return false; // not a host address
        printf("zebra: new address %d.%d.%d.%d\n", r.address[0], r.address[1], r.address[2],
               r.address[3]);
        ip_setaddr(r.address, 1, IP_BY_ZEBRA);
        return true;
    case ZEBRA_RESTART:
        return own_tail(r.mac_tail) && !password_set();
    default:
        return false;
    }
}

} // namespace

Registry<ZebraSource>& zebra_sources() {
    static Registry<ZebraSource> sources;
    return sources;
}

void zebra_task(intptr_t, intptr_t) {
    Socket* s = multicast_socket_create(htonl(ZEBRA_GROUP), g_params.zebra_port);
    if (!s) task_exit();
    int off = 0; // replies are routed: a requester may sit behind a router
    setsockopt(s->fd, SOL_SOCKET, SO_DONTROUTE, &off, sizeof off);
    for (;;) {
        Buffer buffer;
        int n = sock_recv_datagram(s, &buffer, 0, nullptr);
        if (n < 0) {
            if (n != IO_TIMEOUT) task_wait(0, ERROR_PAUSE);
            continue;
        }
        bool restart =
            n > 0 && s->peer.ss_family == AF_INET && handle(s, buffer.data, static_cast<size_t>(n));
        buffer_release(&buffer);
        if (restart) system_shutdown(SHUTDOWN_RESTART);
    }
}

void zebra_start() {
    if (task_find("zebra") < 0) task_create(zebra_task, ZEBRA_STACK, 0, 0, "zebra");
}
