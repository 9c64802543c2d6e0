// Task "ntpd": waits for an address and a time server, then asks it every `sntp_update`
// seconds (three unanswered requests in a row also rest that long); and the time zone.
#include "net/ipconfig/ipconfig.h"
#include "net/time/sntp.h"

#include "io/net.h"
#include "io/resolver.h"
#include "net/time/time_zones.h"
#include "params/params.h"

#include <cstring>
#include <sys/time.h>

namespace {

constexpr uint16_t NTP_PORT = 123;
constexpr int32_t REPLY_TIMEOUT = 100; // ticks
constexpr int MAX_WAIT_SECONDS = 64;

SntpState g_state;

uint32_t own_address() {
    uint32_t a;
    memcpy(&a, ip_settings().address, 4);
    return a;
}

// The time server's record, resolved again from the parameter's current text.
HostAddr* time_server() {
    HostAddr* host = params_host_addr("sntp_server");
    if (host) resolve_host_record(host);
    return host;
}

bool has_ipv4(const HostAddr* host) {
    return (host->ipv4[0] | host->ipv4[1] | host->ipv4[2] | host->ipv4[3]) != 0;
}

// Some address and some server that resolves to one (an IPv6 server counts too).
bool ready_to_ask() {
    if (own_address() == 0) return false;
    HostAddr* host = time_server();
    return host && *host->name && (host->ipv6 || has_ipv4(host));
}

void wait_until_ready() {
    int seconds = 1;
    while (!ready_to_ask()) {
        task_wait(0, seconds * TICKS_PER_SECOND);
        if (seconds < MAX_WAIT_SECONDS) seconds *= 2;
    }
}

// Rests `sntp_update` seconds, cut short when the own address changes.
void rest(uint32_t address) {
    for (uint32_t s = 0; s < g_params.sntp_update; ++s) {
        task_wait(0, TICKS_PER_SECOND);
        if (own_address() != address) return;
    }
}

Socket* open_socket() {
    Socket* s = new Socket;
    if (!sock_open(s, AF_INET, SOCK_DGRAM, 0) || !sock_set_nonblocking(s)) {
        sock_delete(s);
        return nullptr;
    }
    s->task = task_current_id();
    dispatcher_add_socket(net_dispatcher(), s);
    return s;
}

void send_request(Socket* s, uint32_t address) {
    for (;;) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (sntp_request(&g_state, s)) return;
            task_wait(0, REPLY_TIMEOUT);
        }
        rest(address);
    }
}

// One datagram within the time-out: true when it set the time.
bool receive_answer(Socket* s) {
    Ticks deadline = clock_ticks() + REPLY_TIMEOUT;
    for (;;) {
        Ticks left = deadline - clock_ticks();
        if (left <= 0) return false;
        Buffer reply;
        if (sock_recv_datagram(s, &reply, static_cast<int32_t>(left), nullptr) < 0) return false;
        int set = sntp_set_time(&g_state, reply.data, static_cast<size_t>(reply.length));
        buffer_release(&reply);
        if (set) return true; // a stray or refused datagram leaves the rest of the wait
    }
}

} // namespace

int sntp_request(SntpState* state, Socket* socket) {
    HostAddr* host = time_server();
    if (!host || host->ipv6 || !has_ipv4(host)) return 0; // requests go to IPv4 servers only
    timeval now{};
    gettimeofday(&now, nullptr);
    sntp_fill_request(state, now.tv_sec, static_cast<uint32_t>(now.tv_usec));
    sock_set_peer_host(socket, host, NTP_PORT);
    if (!sock_connect(socket, 0)) return 0;
    return sock_send_datagram(socket, state->request, SNTP_PACKET_SIZE, 1) ==
           static_cast<int>(SNTP_PACKET_SIZE);
}

void ntpd_task(intptr_t, intptr_t) {
    wait_until_ready();
    Socket* s = nullptr;
    uint32_t socket_address = 0;
    int tries = 3;
    for (;;) {
        uint32_t address = own_address();
        if (!s || address != socket_address) {
            sock_delete(s);
            s = open_socket();
            if (!s) task_exit();
            socket_address = address;
        }
        send_request(s, address);
        if (receive_answer(s)) tries = 1;
        if (--tries == 0) {
            rest(address);
            tries = 3;
        }
    }
}

void timezone_apply() {
    if (!g_params.sntp) return;
    if (task_find("ntpd") < 0) task_create(ntpd_task, 1024, 0, 0, "ntpd");
    const char* zone = g_params.time_zone ? g_params.time_zone : "";
    if (!*zone) {
        zone = tz_name_for_offset(g_params.sntp_tzone);
        if (!*zone) zone = "CET/CEST (EU)";
        void* field = nullptr;
        const ParamEntry* row = params_lookup("time_zone", &field);
        if (row && params_parse(row, field, zone) == 0) zone = g_params.time_zone;
    }
    tz_apply(zone);
}
