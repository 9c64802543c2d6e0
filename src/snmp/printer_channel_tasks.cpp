// Tasks "ZELO SNMPD" and "zelo_trapd" of each printer port with `_1284_4` on: both wait for a
// port object with channels, open their channel and serve it until the port goes; then the task
// starts its successor while the port keeps `_1284_4`. Without such an object they sleep until
// the port's active object changes, so an idle device does not wake for them.
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/buffer.h"
#include "codecs/ber.h"
#include "params/params.h"
#include "printing/ports/port_events.h"
#include "printing/ports/ports.h"
#include "runtime/events.h"
#include "runtime/system.h"
#include "snmp/agent.h"
#include "snmp/mib_handlers.h"
#include "snmp/printer_channel.h"

namespace {

constexpr int32_t WAIT_STEP = 100;    // ticks between looks at a session that is connecting
constexpr int32_t FOREVER = 0;        // a task_wait without time-out
constexpr Ticks READ_TICKS = 100;     // a channel read waits at most this long
constexpr Ticks RESPONSE_TICKS = 100; // the write of a response
constexpr int CHANNEL_MODE = PORT_READ | PORT_WRITE;
constexpr int NO_ACTION = 4;      // after-action code: nothing to do
constexpr size_t HEADER_ROOM = 4; // tag and the longest length below 65536
const char* const SNMPD_NAME = "ZELO SNMPD";
const char* const TRAPD_NAME = "zelo_trapd";

int g_snmpd_ids[PORT_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1};
int g_trapd_ids[PORT_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1};
bool g_started[PORT_COUNT];

// A port object that carries channels: an IEEE 1284.4 session or the VASK card. A plain
// port's data is never read here.
bool has_channels(const PeripheralIO* port) {
    return port->kind == PORT_KIND_DOT4 || port->kind == PORT_KIND_VASK;
}

// The port object once it carries channels and is connected, ready and online; null when the
// task is to end (a port index outside the table, an Epson card). While the port has no such
// object, or its session is still connecting, the task sleeps until the port's object is set
// again (the port daemon sets it once the connect is over), so its probes never meet the
// connect's own transactions; a connected session that is not ready is looked at every
// WAIT_STEP ticks. One that goes away before it served is waited for again.
PeripheralIO* await_port(int p) {
    if (p < 0 || p >= PORT_COUNT) return nullptr;
    for (;;) {
        task_take_events(EV_PORT_CHANGED);
        PeripheralIO* port = port_active(p);
        if (port->kind == PORT_KIND_EPSON_CARD) return nullptr;
        if (port == port_placeholder() || !has_channels(port) || !port->connected) {
            task_wait(EV_PORT_CHANGED, FOREVER);
            continue;
        }
        if (port->connected && port->ready(0, 0) && port->online()) return port;
        task_wait(EV_PORT_CHANGED, WAIT_STEP);
    }
}

// After a channel could not be opened: a busy printer is asked again after a while; a port
// object without that channel is not asked again before the port's object changes.
void after_failed_open(int p, PeripheralIO* port, int result) {
    if (result == -2) {
        task_wait(EV_PORT_CHANGED, WAIT_STEP);
        return;
    }
    task_take_events(EV_PORT_CHANGED);
    if (port_active(p) == port) task_wait(EV_PORT_CHANGED, FOREVER);
}

void on_port_changed(intptr_t port) {
    if (port < 0 || port >= PORT_COUNT) return;
    task_signal(g_snmpd_ids[port], EV_PORT_CHANGED);
    task_signal(g_trapd_ids[port], EV_PORT_CHANGED);
}

bool still_serving(int p, PeripheralIO* port) {
    return port_active(p) == port && port->connected && port->ready(0, 0);
}

// Starts the task of that kind for port p again while the port keeps `_1284_4`.
void start_successor(int p, TaskEntry entry, const char* name, int* ids) {
    if (port_has_driver(p) && g_params.pp[p].p1284_4)
        ids[p] = task_create(entry, PRTCHAN_TASK_STACK, p, 0, name);
    else
        ids[p] = -1;
}

// The response PDU: request-id, error-status, error-index and the varbind list.
size_t build_response(const SnmpMessage* m, uint8_t* out, size_t capacity) {
    if (capacity < HEADER_ROOM + 3 * 6 + HEADER_ROOM + m->varbinds_length) return 0;
    uint8_t* c = out + HEADER_ROOM;
    c += ber_encode_integer(c, SNMP_T_INTEGER, static_cast<uint32_t>(m->request_id));
    c += ber_encode_integer(c, SNMP_T_INTEGER, m->error_status);
    c += ber_encode_integer(c, SNMP_T_INTEGER, m->error_index);
    *c = 0x30;
    size_t n = ber_put_length(c + 1, m->varbinds_length, m->varbinds);
    c += 1 + n + m->varbinds_length;
    size_t content = size_t(c - (out + HEADER_ROOM));
    out[0] = SNMP_PDU_RESPONSE;
    size_t k = ber_put_length(out + 1, content, out + HEADER_ROOM);
    return k ? 1 + k + content : 0;
}

// Serves the request channel of port p until the port goes.
void serve_requests(int p, PeripheralIO* port, int handle, uint8_t* buf) {
    auto* message = new (std::nothrow) SnmpMessage;
    snmp_channel_started(clock_ticks());
    while (message && still_serving(p, port)) {
        int n = prtchan_read(port, handle, buf, PRTCHAN_BUFFER, READ_TICKS);
        if (n == PRTCHAN_FAILED) break;
        if (n <= 0) continue;
        Buffer response{};
        if (!buffer_alloc(&response, SNMP_MESSAGE_MAX + 64)) continue;
        size_t length = 0;
        if (prtchan_answer(p, buf, size_t(n), message, response.data, size_t(response.size),
                           &length)) {
            response.length = intptr_t(length);
            // Once taken, the record belongs to the port.
            if (port->write(handle, &response, RESPONSE_TICKS)) response = Buffer{};
            snmp_channel_active(clock_ticks());
            system_shutdown(g_snmp_after_action);
        }
        buffer_release(&response);
    }
    delete message;
}

void serve_traps(int p, PeripheralIO* port, int handle, uint8_t* buf) {
    while (still_serving(p, port)) {
        int n = prtchan_read(port, handle, buf, PRTCHAN_BUFFER, READ_TICKS);
        if (n == PRTCHAN_FAILED) break;
        if (n > 0) prtchan_trap_receive(p, buf, size_t(n));
    }
}

// Opens the channel and serves it with a buffer of its own until the port goes; a channel that
// cannot be opened is waited on without the buffer.
void serve_channel(int p, PeripheralIO* port, int channel,
                   void (*serve)(int p, PeripheralIO* port, int handle, uint8_t* buf)) {
    int handle = port->open(CHANNEL_MODE, channel);
    if (handle < 0) {
        after_failed_open(p, port, handle);
        return;
    }
    auto* buf = static_cast<uint8_t*>(malloc(PRTCHAN_BUFFER));
    if (buf) serve(p, port, handle, buf);
    free(buf);
    port->close(handle);
}

} // namespace

int prtchan_answer(int port, const uint8_t* request, size_t length, SnmpMessage* message,
                   uint8_t* out, size_t capacity, size_t* out_length) {
    message->data = request;
    message->length = length;
    message->transport = SNMP_TRANSPORT_PRINTER;
    message->port = port;
    message->socket = nullptr;
    g_snmp_after_action = NO_ACTION;
    *out_length = 0;
    if (!snmp_process_pdu(message)) return 0;
    *out_length = build_response(message, out, capacity);
    return *out_length ? 1 : 0;
}

void prtchan_snmpd_task(intptr_t port_arg, intptr_t) {
    int p = static_cast<int>(port_arg);
    PeripheralIO* port = await_port(p);
    if (!port) task_exit();
    serve_channel(p, port, PRTCHAN_REQUEST_CHANNEL, serve_requests);
    start_successor(p, prtchan_snmpd_task, SNMPD_NAME, g_snmpd_ids);
    task_exit();
}

void prtchan_trapd_task(intptr_t port_arg, intptr_t) {
    int p = static_cast<int>(port_arg);
    PeripheralIO* port = await_port(p);
    if (!port) task_exit();
    prtchan_load_alerts(p);
    prtchan_load_counters(p);
    serve_channel(p, port, PRTCHAN_TRAP_CHANNEL, serve_traps);
    start_successor(p, prtchan_trapd_task, TRAPD_NAME, g_trapd_ids);
    task_exit();
}

void snmp_start_printer_tasks() {
    static Listener port_changed;
    port_changed.notify = on_port_changed;
    event_listen(g_port_object_changed, &port_changed);
    for (int p = 0; p < ports_count(); ++p) {
        if (!g_params.pp[p].p1284_4 || g_started[p]) continue;
        g_started[p] = true;
        g_trapd_ids[p] = task_create(prtchan_trapd_task, PRTCHAN_TASK_STACK, p, 0, TRAPD_NAME);
        g_snmpd_ids[p] = task_create(prtchan_snmpd_task, PRTCHAN_TASK_STACK, p, 0, SNMPD_NAME);
    }
}

int prtchan_snmpd_task_id(int port) {
    return port >= 0 && port < PORT_COUNT ? g_snmpd_ids[port] : -1;
}

int prtchan_trapd_task_id(int port) {
    return port >= 0 && port < PORT_COUNT ? g_trapd_ids[port] : -1;
}

void prtchan_tasks_forget() {
    for (int p = 0; p < PORT_COUNT; ++p) {
        g_snmpd_ids[p] = g_trapd_ids[p] = -1;
        g_started[p] = false;
    }
}
