// The "peripheral" pass-through: opens the printer port's web channel, hands it the request as
// received and relays both ways until either side ends or both stay silent too long.
#include "web/passthrough.h"

#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codecs/http_names.h"
#include "io/dispatcher.h"
#include "io/socket.h"
#include "io/stream.h"
#include "params/params.h"
#include "printing/ports/ports.h"
#include "web/http_connection.h"
#include "web/web_helpers.h"

namespace {

constexpr size_t RELAY_PIECE = 4096;
// A relayed descriptor became readable: the port-data bit, as a port device's socket posts it.
constexpr uint32_t EV_RELAY = EV_PORT_DATA;

TaskLock g_relay_lock; // one relay at a time for the whole device
constexpr int32_t ZELO_NET_READ_TICKS = 5;
constexpr Ticks ZELO_CHANNEL_READ_TICKS = 10;

// The two ends of one relay; the dispatcher's callbacks only wake the relaying task.
struct Relay {
    int task = -1;
    Socket* client = nullptr;
    Socket* channel = nullptr;
    uint8_t client_ready = 0;
    uint8_t channel_ready = 0;
};

void on_readable(int fd, int readable, void* data) {
    auto* relay = static_cast<Relay*>(data);
    NetDispatcher* d = net_dispatcher();
    if (!readable) { // a write of the task waits for room
        task_signal(relay->task, TCP_OK);
        return;
    }
    // Out of the read set until the task has moved the data: no wake-up storm meanwhile.
    clr_readfds(d, fd);
    if (relay->client && fd == relay->client->fd) relay->client_ready = 1;
    if (relay->channel && fd == relay->channel->fd) relay->channel_ready = 1;
    task_signal(relay->task, EV_RELAY);
}

// The credential of an Authorization header in the part of the request already received.
bool received_credential_ok(const Buffer& chunk) {
    const char* text = reinterpret_cast<const char*>(chunk.data);
    size_t n = static_cast<size_t>(chunk.length);
    static const char NAME[] = "\nAuthorization:";
    size_t name_len = sizeof NAME - 1;
    for (size_t i = 0; i + name_len <= n; ++i) {
        if (strncasecmp(text + i, NAME, name_len) != 0) continue;
        size_t k = i + name_len;
        while (k < n && (text[k] == ' ' || text[k] == '\t'))
            ++k;
        if (n - k < 6 || strncasecmp(text + k, "Basic ", 6) != 0) return false;
        k += 6;
        char credential[256];
        size_t m = 0;
        while (k < n && text[k] > ' ' && m + 1 < sizeof credential)
            credential[m++] = text[k++];
        credential[m] = '\0';
        return http_basic_auth_ok(credential) == 1;
    }
    return false;
}

// The printer's pages are behind the same password as the device's own level-1 pages.
bool relay_allowed(const HttpConnection& c) {
    bool password_set = g_params.passwd && g_params.passwd[0];
    if (!password_set || !g_params.access_control) return true;
    return received_credential_ok(c.stream.chunk);
}

bool port_offers_channel(PeripheralIO* p) {
    if (!p || p == port_placeholder() || !p->ops) return false;
    if (p->kind == PORT_KIND_DOT4) return true;
    return p->ops->offers_web_channel && p->ops->offers_web_channel(p);
}

// Writes bytes to the channel as one record; false when the port did not take them in time.
bool channel_write(PeripheralIO* p, int handle, const void* data, size_t n) {
    if (n == 0) return true;
    Buffer record;
    if (!buffer_alloc(&record, static_cast<intptr_t>(n))) return false;
    memcpy(record.data, data, n);
    record.length = static_cast<intptr_t>(n);
    int taken = p->write(handle, &record, PASSTHROUGH_WRITE_TIMEOUT);
    if (taken == 1) return true;
    buffer_release(&record);
    return taken > 1;
}

// The request line and what the client has sent so far and nobody has read yet.
bool send_request_head(HttpConnection& c, PeripheralIO* p, int handle, int method,
                       const char* path) {
    char line[128];
    const char* name = http_name_text(method);
    int n = snprintf(line, sizeof line, "%s /%s", name ? name : "GET", path);
    if (n < 0) return false;
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    if (!channel_write(p, handle, line, len)) return false;
    Buffer& rest = c.stream.chunk;
    if (rest.length > 0) {
        if (!channel_write(p, handle, rest.data, static_cast<size_t>(rest.length))) return false;
        c.stream.consumed += rest.length;
        rest.data += rest.length;
        rest.length = 0;
    }
    return true;
}

// Moves what is waiting on `from` to `to`; false when `from` has ended or `to` failed.
bool relay_socket_to_socket(Socket* from, Socket* to) {
    char piece[RELAY_PIECE];
    ssize_t got = recv(from->fd, piece, sizeof piece, MSG_PEEK | MSG_DONTWAIT);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got == 0) return false;
    int sent = sock_write_all(to, piece, static_cast<size_t>(got), 0);
    if (sent <= 0) return false;
    // Consume exactly what went out.
    ssize_t dropped = recv(from->fd, piece, static_cast<size_t>(sent), MSG_DONTWAIT);
    return dropped == sent;
}

// Client side through the Stream (TLS when the connection runs it) to the channel.
bool relay_client_to_channel(HttpConnection& c, Relay& relay) {
    if (!c.stream.tls) return relay_socket_to_socket(relay.client, relay.channel);
    char piece[RELAY_PIECE];
    c.stream.read_timeout = PASSTHROUGH_IDLE_LIMIT;
    int got = stream_read(&c.stream, piece, sizeof piece);
    if (got <= 0) return false;
    return sock_write_all(relay.channel, piece, static_cast<size_t>(got), 0) == got;
}

bool relay_channel_to_client(HttpConnection& c, Relay& relay) {
    if (!c.stream.tls) return relay_socket_to_socket(relay.channel, relay.client);
    char piece[RELAY_PIECE];
    ssize_t got = recv(relay.channel->fd, piece, sizeof piece, MSG_DONTWAIT);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (got == 0) return false;
    return stream_write(&c.stream, piece, static_cast<size_t>(got)) >= 0;
}

void watch(Relay& relay, Socket* s) {
    s->callback = on_readable;
    s->callback_data = &relay;
    set_readfds(net_dispatcher(), s->fd);
}

void unwatch(Socket* s) {
    clr_readfds(net_dispatcher(), s->fd);
    s->callback = nullptr;
    s->callback_data = nullptr;
}

// Relays until one side ends or fails or nothing moves for the idle limit.
void relay_both_ways(HttpConnection& c, Socket* channel) {
    NetDispatcher* d = net_dispatcher();
    Relay relay;
    relay.task = task_current_id();
    relay.client = c.stream.socket;
    relay.channel = channel;
    channel->task = relay.task;
    dispatcher_add_socket(d, channel);
    watch(relay, relay.client);
    watch(relay, channel);
    for (;;) {
        uint32_t ev = task_wait(EV_RELAY, PASSTHROUGH_IDLE_LIMIT);
        if (!(ev & EV_RELAY) && !relay.client_ready && !relay.channel_ready) break;
        bool go_on = true;
        if (relay.channel_ready) {
            relay.channel_ready = 0;
            go_on = relay_channel_to_client(c, relay);
            if (go_on) set_readfds(d, channel->fd);
        }
        if (go_on && relay.client_ready) {
            relay.client_ready = 0;
            go_on = relay_client_to_channel(c, relay);
            if (go_on) set_readfds(d, relay.client->fd);
        }
        if (!go_on) break;
    }
    unwatch(relay.client);
    unwatch(channel);
    dispatcher_remove_socket(d, channel);
}

// A ZELO printer's web channel has no descriptor: the relay moves pieces through the port's
// read and write until the client ends or the channel stays silent for the idle limit.
void relay_through_port(HttpConnection& c, PeripheralIO* p, int handle) {
    uint8_t piece[RELAY_PIECE];
    c.stream.read_timeout = ZELO_NET_READ_TICKS;
    Ticks last_moved = clock_ticks();
    while (clock_ticks() - last_moved < PASSTHROUGH_IDLE_LIMIT) {
        int got = stream_read(&c.stream, piece, sizeof piece);
        if (got > 0) {
            if (!channel_write(p, handle, piece, size_t(got))) return;
            last_moved = clock_ticks();
        } else if (c.stream.ended && c.stream.end_reason != IO_TIMEOUT) {
            return;
        } else {
            c.stream.ended = 0; // a quiet client: the printer may still be answering
        }
        int n;
        while ((n = p->read(handle, piece, sizeof piece, ZELO_CHANNEL_READ_TICKS)) > 0) {
            if (stream_write(&c.stream, piece, size_t(n)) < 0) return;
            last_moved = clock_ticks();
        }
        if (n < 0) return; // the channel has ended
    }
}

} // namespace

bool passthrough_credential_ok(const Buffer& received) {
    return received_credential_ok(received);
}

int passthrough_port_index(const char* path) {
    const char* at = path ? strstr(path, "peripheral") : nullptr;
    if (!at) return 0;
    char digit = at[strlen("peripheral")];
    return digit >= '1' && digit <= '8' ? digit - '1' : 0;
}

int peripheral_passthrough(HttpConnection& c, int method, const char* path) {
    PeripheralIO* p = port_active(passthrough_port_index(path));
    if (!port_offers_channel(p) || !relay_allowed(c)) return 0;
    if (!lock_take(&g_relay_lock, PASSTHROUGH_LOCK_WAIT)) return 0;
    int handle = p->open(PASSTHROUGH_OPEN_MODE, PASSTHROUGH_CHANNEL);
    if (handle < 0) {
        lock_release(&g_relay_lock);
        c.stream.ended = 1; // the request ends without an answer
        return 1;
    }
    if (p->ops->is_zelo && p->ops->is_zelo(p)) {
        if (send_request_head(c, p, handle, method, path)) {
            p->control(handle, PCTL_SYNC, 0);
            relay_through_port(c, p, handle);
        }
        p->close(handle);
        lock_release(&g_relay_lock);
        c.stream.ended = 1;
        return 1;
    }
    auto* channel = static_cast<Socket*>(p->ops->channel_socket(p, handle));
    if (!channel || channel->fd < 0) { // a port without a relayable channel: not found
        p->close(handle);
        lock_release(&g_relay_lock);
        return 0;
    }
    if (send_request_head(c, p, handle, method, path)) {
        p->control(handle, PCTL_SYNC, 0);
        relay_both_ways(c, channel);
    }
    p->close(handle);
    lock_release(&g_relay_lock);
    c.stream.ended = 1;
    return 1;
}
