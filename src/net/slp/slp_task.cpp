// Task "SlpD": receives service requests on the SLP multicast group and answers them.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>

#include "io/socket.h"
#include "kernel/kernel.h"
#include "net/interface/interface.h"
#include "net/ipconfig/ipconfig.h"
#include "net/slp/slp.h"
#include "params/params.h"
#include "product/product.h"

namespace {

// One second of rest after a failed receive, so a socket that keeps reporting errors cannot make
// the task spin. Timeouts do not use it.
constexpr int32_t ERROR_PAUSE = TICKS_PER_SECOND;

// Collected anew for each request, so a changed address or password counts from the next request
// on.
SlpDevice this_device() {
    SlpDevice d{};
    d.default_name = g_product.default_name;
    d.product_name = g_product.product_name;
    memcpy(d.ip, ip_settings().address, 4);
    // A null and an empty password both count as not set, and slp_decide accepts a new address
    // only in that state.
    d.password_set = g_params.passwd && g_params.passwd[0];
    d.access_control = g_params.access_control != 0;
    d.wireless = g_wifi_state == 1;
    d.release = software_release_word();
    d.hw_project = g_product.hw_project;
    d.hw_major = g_product.hw_major;
    d.hw_minor = g_product.hw_minor;
    return d;
}

void take_address(const SlpQuery& q, const SlpDecision& d) {
    static const uint8_t zero[4] = {};
    printf("SLP: new address %d.%d.%d.%d\n", d.address[0], d.address[1], d.address[2],
           d.address[3]);
    ip_setaddr(d.address, 1, IP_BY_SLP);
    if (q.has_mask && memcmp(q.mask, zero, 4) != 0) ip_setmask(q.mask, 1);
    if (q.has_gate && memcmp(q.gate, zero, 4) != 0) ip_setgate(q.gate, 1);
}

// Replies go out from the receiving socket (source port 427): a second socket bound to the
// port would take the requests that arrive while it exists. Requesters may sit behind a
// router, so replies are routed.
Socket* open_socket() {
    Socket* s = multicast_socket_create(htonl(SLP_GROUP), SLP_PORT);
    int off = 0;
    if (s) setsockopt(s->fd, SOL_SOCKET, SO_DONTROUTE, &off, sizeof off);
    return s;
}

} // namespace

// Parses, decides, builds the URL and then the reply; the first step that fails ends the request
// with no reply and no change. The static buffers are shared between calls, so only one call may
// run at a time.
int slp_request(Socket* s, const uint8_t* message, size_t length) {
    if (!s || s->peer.ss_family != AF_INET) return 0;
    static SlpQuery query;
    if (!slp_parse_request(message, length, &query)) return 0;
    SlpDevice device = this_device();
    SlpDecision decision = slp_decide(query, device);
    if (!decision.answer) return 0;
    static char url[SLP_MESSAGE_MAX];
    static uint8_t reply[SLP_MESSAGE_MAX];
    if (!slp_url(device, decision.address, url, sizeof url)) return 0;
    size_t n = slp_build_reply(query, url, reply, sizeof reply);
    if (!n || sock_send_datagram(s, reply, n, 1) != static_cast<int>(n)) return 0;
    // Comes after the send, so the reply announcing the new address still leaves under the old
    // one, and a failed or partial send changes nothing.
    if (decision.change) take_address(query, decision);
    return 1;
}

void slp_task(intptr_t, intptr_t) {
    Socket* s = open_socket();
    if (!s) task_exit();
    for (;;) {
        // Set again on every pass, because the receive call gets it by pointer and reports through
        // it which event ended the wait.
        uint32_t events = EV_ADDR_LEASED;
        Buffer buffer;
        int n = sock_recv_datagram(s, &buffer, 0, &events);
        if (n == 0 && (events & EV_ADDR_LEASED)) {
            sock_delete(s); // the group membership follows the new address
            s = open_socket();
            if (!s) task_exit();
            continue;
        }
        if (n < 0) {
            if (n != IO_TIMEOUT) task_wait(0, ERROR_PAUSE);
            continue;
        }
        // The datagram is only borrowed: parsing copies what it needs into the query, so the
        // buffer can be released right after.
        if (n > static_cast<int>(SLP_HEADER)) slp_request(s, buffer.data, static_cast<size_t>(n));
        buffer_release(&buffer);
    }
}

void slp_start() {
    if (task_find("SlpD") < 0) task_create(slp_task, SLP_STACK, 0, 0, "SlpD");
}
