// The session object: connect and disconnect over a physical port, channels opened by code
// through the ordinary port operations, the link probe, and the ZELO variant's SNMP requests.
#include "printing/ports/dot4/dot4_session.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "params/params.h"

namespace {

constexpr int BRAND_HP = 1;
constexpr int BRAND_EPSON = 3;
constexpr int BRAND_HALVERN = 5;
constexpr int32_t ECHO_PAYLOAD = 2560;
constexpr int32_t SOCKET_112 = 112;
constexpr Ticks SETTLE_TICKS = 10;
constexpr Ticks DISCONNECT_WRITE_TICKS = 10;
// How long a stop waits for each reply to its closing transactions.
constexpr int32_t STOP_REPLY_TICKS = 50;
constexpr Ticks ECP_SETTLE_TICKS = 4;
constexpr Ticks ECP_RESET_WRITE_TICKS = 100;
constexpr int SERVICE_SOCKETS_MAX = 254;
constexpr size_t NAME_SIZE = 41;
// The printer's replies land in the receive ring, which must hold a whole packet.
constexpr int32_t P2H_MAX = RX_RING_MAX / 2;

Dot4Session* as_session(PeripheralIO* p) {
    return static_cast<Dot4Session*>(p);
}

std::vector<Dot4Session*> g_detached;

int32_t socket_for(const Dot4Session* s, int code) {
    switch (code) {
    case DOT4_CODE_MANAGEMENT:
        return s->management_socket;
    case DOT4_CODE_PRINT:
        return s->print_socket;
    case DOT4_CODE_ECHO:
        return s->echo_socket;
    case DOT4_CODE_SCAN:
        return s->scan_socket;
    case DOT4_CODE_EPSON_CTRL:
        return s->epson_ctrl_socket;
    case DOT4_CODE_SOCKET_112:
        return SOCKET_112;
    case DOT4_CODE_WEB:
        return s->web_socket;
    case DOT4_CODE_SNMP_P2H:
        return s->snmp_p2h_socket;
    case DOT4_CODE_TRAP:
        return s->trap_socket;
    default:
        return 0;
    }
}

void payload_sizes(Dot4Session* s, Dot4Channel* c, int code) {
    if (code == DOT4_CODE_PRINT) {
        c->h2p = s->physical->ops->write_unit(s->physical);
        int32_t p2h = s->physical->ops->read_unit(s->physical);
        c->p2h = p2h > P2H_MAX ? P2H_MAX : p2h;
    } else if (code == DOT4_CODE_ECHO) {
        c->h2p = c->p2h = ECHO_PAYLOAD;
    }
}

int session_open(PeripheralIO* p, int, intptr_t arg) {
    Dot4Session* s = as_session(p);
    Dot4Inside inside(s);
    int code = int(arg);
    int self = task_current_id();
    if (!s->connected || !s->physical || !s->physical->connected) return -1;
    for (Dot4Channel* kept : {s->print, s->management}) {
        bool wanted = (kept == s->print && code == DOT4_CODE_PRINT) ||
                      (kept == s->management && code == DOT4_CODE_MANAGEMENT);
        if (!kept || !wanted) continue;
        if (kept->owner >= 0) return -1;
        kept->owner = self;
        return dot4_channel_handle(s, kept);
    }
    if (s->variant == DOT4_ZELO && code == DOT4_CODE_WEB && s->web) return -1;
    int32_t socket = socket_for(s, code);
    if (socket < 1) return -1;
    Dot4Channel* c = dot4_channel_alloc(s);
    if (!c) return -1;
    c->primary = c->secondary = socket;
    c->code = code;
    c->owner = self;
    payload_sizes(s, c, code);
    int result = s->dot4->open_channel(s, c);
    if (result != 0 || !c->in_use) {
        dot4_channel_free(s, c);
        return result == 1 ? -2 : -1;
    }
    dot4_channel_buffers(c, 1);
    if (code == DOT4_CODE_PRINT && !s->print) s->print = c;
    if (code == DOT4_CODE_MANAGEMENT && !s->management) s->management = c;
    if (s->variant == DOT4_ZELO && code == DOT4_CODE_WEB) s->web = c;
    return dot4_channel_handle(s, c);
}

void session_close(PeripheralIO* p, int handle) {
    Dot4Session* s = as_session(p);
    Dot4Inside inside(s);
    Dot4Channel* c = dot4_channel_of(s, handle);
    if (!c || c->owner != task_current_id()) return;
    if (!s->connected || c->closed) {
        c->owner = -1; // the session or the printer has ended the channel
        if (c->closed) dot4_channel_free(s, c);
        return;
    }
    if (c == s->print) {
        // Job data still on its way is delivered (or noted lost) before the channel ends.
        s->physical->flush(p->flush_timeout);
        s->dot4->credit(s, c, 0);
        if (p->brand == BRAND_HP && s->physical->kind != PORT_KIND_USB) {
            c->owner = -1;
            return;
        }
    }
    if (c == s->management) {
        c->owner = -1;
        return;
    }
    s->dot4->close_channel(s, c);
    dot4_channel_free(s, c);
}

// The status word of a session whose printer has the Printer MIB: an HP printer's session
// takes the physical port's word, with the alerts of the last walk on it; a task refreshes the
// alerts from the printer's alert table (the main loop's status poll never waits for one).
int32_t session_status_word(Dot4Session* s, PeripheralIO* lower) {
    Dot4Inside inside(s);
    if (s->brand == BRAND_HP) {
        int32_t word = 0;
        if (lower->control(s->handle, PCTL_STATUS_WORD, reinterpret_cast<intptr_t>(&word)) == 0)
            s->status_word = alert_walk_status(word, s->alert_bits, nullptr);
    }
    if (task_current_id() >= 0) dot4_status_query(s);
    return s->status_word;
}

int session_control(PeripheralIO* p, int handle, int code, intptr_t arg) {
    Dot4Session* s = as_session(p);
    PeripheralIO* lower = s->lower && s->lower != p ? s->lower : port_placeholder();
    if (code == PCTL_DEVICE_ID) return pio_base_control(p, handle, code, arg);
    // The session's own reader asks on its control channel, never through the link below.
    if (code == PCTL_EPSON_QUERY || code == PCTL_EPSON_READER)
        return port_epson_control(p, code, arg);
    if (code == PCTL_STATUS_WORD && s->connected && s->printer_mib) {
        if (!arg) return -1;
        *reinterpret_cast<int32_t*>(arg) = session_status_word(s, lower);
        return 0;
    }
    return lower->control(s->handle, code, arg);
}

int session_online(PeripheralIO* p) {
    Dot4Session* s = as_session(p);
    Dot4Inside inside(s);
    if (s->writing) return 1;
    if (!s->connected || !s->physical) return 0;
    if (!s->physical->online() || !s->txn) return 0;
    // A Credit of 0 on the transaction channel tests the link.
    if (!s->dot4->credit(s, s->txn, 0)) s->connected = 0;
    return s->connected;
}

int session_ready(PeripheralIO* p, int mode, intptr_t arg) {
    Dot4Session* s = as_session(p);
    Dot4Inside inside(s);
    if (!s->connected || !s->physical || !s->physical->ready(mode, arg)) return 0;
    // The print channel is closed between jobs on most printers; the other channels are not
    // bound to it.
    if (!(mode & PORT_WRITE)) return 1;
    if (!s->print) return 0;
    if (s->print->credit > 0) return 1;
    if (task_current_id() < 0 || s->print->owner != task_current_id()) return 0;
    return dot4_wait_credit(s, s->print) > 0 ? 1 : 0;
}

// Waits for the printer to open a channel to `socket`; the channel's handle, or -1. With
// `keep` the channel was made and posted to this task by the dispatcher when the printer
// opened it (the task may start only afterwards): no record of its own is made.
int await_open(Dot4Session* s, int socket, Ticks timeout, bool keep) {
    Dot4Inside inside(s);
    Dot4Channel* made = nullptr;
    if (!keep) {
        made = dot4_channel_alloc(s);
        if (!made) return -1;
        made->primary = socket;
        made->state = DOT4_OPENING;
        made->owner = task_current_id();
    }
    int32_t got = task_receive(DOT4_MSG_OPENED, int32_t(timeout));
    Dot4Channel* c = got >= 0 ? dot4_channel_of(s, got) : nullptr;
    bool ours = c && c->primary == socket && c->owner == task_current_id() && !c->closed &&
                (!made || c == made);
    if (!ours) {
        // Neither the record made here nor one handed to this task may keep an owner gone.
        for (Dot4Channel* left : {made, c})
            if (left && left->in_use && left->owner == task_current_id())
                dot4_channel_free(s, left);
        return -1;
    }
    c->state = DOT4_IDLE;
    dot4_channel_buffers(c, 1);
    int owed = c->owed;
    c->owed = 0;
    if (!s->dot4->credit(s, c, owed)) c->owed = owed;
    return dot4_channel_handle(s, c);
}

int session_await_reply(PeripheralIO* p, int socket, Ticks timeout) {
    return await_open(as_session(p), socket, timeout, false);
}

// ---- Connect and disconnect ------------------------------------------------------------

int socket_of(Dot4Session* s, const char* name) {
    if (s->brand != BRAND_HP) return s->dot4->get_socket_id(s, name);
    // HP printers are asked for the name behind each socket; a printer that does not answer
    // at all is not asked again for every other socket.
    char found[NAME_SIZE];
    for (int socket = 1; socket <= SERVICE_SOCKETS_MAX; ++socket) {
        bool timed_out = false;
        if (s->dot4->get_service_name(s, socket, found, sizeof found, &timed_out) &&
            strcmp(found, name) == 0)
            return socket;
        if (timed_out) return 0;
    }
    return 0;
}

void find_services(Dot4Session* s) {
    switch (s->brand) {
    case BRAND_HP:
        s->print_socket = socket_of(s, "PRINT");
        s->management_socket = socket_of(s, "HP-MESSAGE");
        s->scan_socket = socket_of(s, "HP-SCAN");
        break;
    case BRAND_EPSON:
        s->print_socket = socket_of(s, "EPSON-DATA");
        s->management_socket = socket_of(s, "EPSON-MIB");
        s->epson_ctrl_socket = socket_of(s, "EPSON-CTRL");
        break;
    case BRAND_HALVERN:
        s->print_socket = socket_of(s, "ZELO-PRINT");
        s->management_socket = socket_of(s, "ZELO-SNMP-H2P");
        s->web_socket = socket_of(s, "ZELO-HTTP");
        s->snmp_p2h_socket = socket_of(s, "ZELO-SNMP-P2H");
        s->trap_socket = socket_of(s, "ZELO-TRAP-P2H");
        break;
    default:
        s->print_socket = socket_of(s, "PRINT");
        s->management_socket = socket_of(s, "SNMP");
        break;
    }
    s->echo_socket = socket_of(s, "ECHO");
}

void maker_subtrees(const Dot4Session* s) {
    if (!s->management_socket) return;
    if (s->brand == BRAND_EPSON) event_fire(g_port_printer_subtrees_wanted, 3);
    if (s->brand == BRAND_HALVERN) {
        event_fire(g_port_printer_subtrees_wanted, 5);
        event_fire(g_port_printer_subtrees_wanted, 10);
    }
    if (s->brand == BRAND_HP) event_fire(g_port_printer_subtrees_wanted, 1);
}

// Opens and closes a channel; false when the kept channel is missing afterwards.
bool try_channel(Dot4Session* s, int code, Dot4Channel** kept) {
    int h = s->ops->open(s, PORT_WRITE, code);
    if (h == -2) return false;
    bool ok = *kept != nullptr;
    if (h >= 0) s->ops->close(s, h);
    return ok;
}

bool printer_answers_mib(Dot4Session* s) {
    SnmpOid oid{};
    oid.tag = SNMP_T_OID;
    oid.content[0] = 2; // the Printer MIB, relative
    oid.length = 1;
    SnmpValue value{};
    return port_mib_get_next(&oid, &value, s->port_index) == SNMP_NO_ERROR;
}

void copy_identity(Dot4Session* s, const PeripheralIO* ph) {
    size_t n = ph->raw_id_len < DEVICE_ID_SIZE - 1 ? ph->raw_id_len : DEVICE_ID_SIZE - 1;
    memcpy(s->raw_id, ph->raw_id, n);
    s->raw_id[n] = '\0';
    s->raw_id_len = n;
    memcpy(s->model, ph->model, sizeof s->model);
    memcpy(s->manufacturer, ph->manufacturer, sizeof s->manufacturer);
    memcpy(s->command_set, ph->command_set, sizeof s->command_set);
    s->command_set[CMD_SET_SIZE - 1] = '\0';
    s->brand = ph->brand;
}

void release_channels(Dot4Session* s, bool owned_too) {
    for (Dot4Channel& c : s->channels)
        if (c.in_use && (owned_too || c.owner < 0)) dot4_channel_free(s, &c);
}

// An HP printer on a parallel port speaks IEEE 1284.4 in ECP mode, on its own ECP channel.
bool hp_on_parallel(const PeripheralIO* ph) {
    return ph->brand == BRAND_HP && ph->kind == PORT_KIND_LPT;
}

// Addresses the link's ECP channel; with a reset channel the printer's side of the link is
// reset first by one 0x00 byte on that channel.
bool ecp_link_start(Dot4Session* s, PeripheralIO* ph) {
    if (ph->control(s->handle, PCTL_ECP_CHANNEL, s->ecp_channel) != 0) return false;
    task_wait(0, int32_t(ECP_SETTLE_TICKS));
    if (s->ecp_reset_channel) {
        if (ph->control(s->handle, PCTL_ECP_CHANNEL, s->ecp_reset_channel) != 0) return false;
        task_wait(0, int32_t(ECP_SETTLE_TICKS));
        Buffer reset;
        if (!buffer_alloc(&reset, 1)) return false;
        reset.data[0] = 0x00;
        reset.length = 1;
        if (!ph->write(s->handle, &reset, ECP_RESET_WRITE_TICKS)) {
            buffer_release(&reset);
            return false;
        }
        ph->flush(ECP_RESET_WRITE_TICKS);
        if (ph->control(s->handle, PCTL_ECP_CHANNEL, s->ecp_channel) != 0) return false;
    }
    s->error = 0;
    s->connected = 1;
    task_wait(0, int32_t(ECP_SETTLE_TICKS));
    return true;
}

bool connect_link(Dot4Session* s, PeripheralIO* ph) {
    bool ecp = hp_on_parallel(ph);
    s->handle = ph->open(PORT_READ | PORT_WRITE, ecp ? 1 : 0);
    if (s->handle < 0) return false;
    if (ecp && !ecp_link_start(s, ph)) return false;
    ph->layered = 1;
    ring_reset(ph); // bytes from before this link are no packets of it
    s->device_number = ph->device_number;
    s->port_index = ph->port_index;
    s->brand = ph->brand;
    s->writing = 0;
    s->txn = dot4_channel_alloc(s);
    if (!s->txn || !s->dot4->init(s)) return false;
    find_services(s);
    maker_subtrees(s);
    s->connected = 1;
    if (!try_channel(s, DOT4_CODE_PRINT, &s->print)) return false;
    if (s->management_socket && !try_channel(s, DOT4_CODE_MANAGEMENT, &s->management)) return false;
    return true;
}

void session_connect(PeripheralIO* p, intptr_t arg) {
    Dot4Session* s = as_session(p);
    Dot4Inside inside(s);
    auto* ph = reinterpret_cast<PeripheralIO*>(arg);
    pio_base_connect(p, 0);
    release_channels(s, true);
    s->print_socket = s->management_socket = s->snmp_p2h_socket = s->trap_socket = 0;
    s->echo_socket = s->scan_socket = s->web_socket = s->epson_ctrl_socket = 0;
    s->error = 0;
    s->header_pending = s->credit_pending = 0;
    s->alert_bits = 0;
    s->lower = s->physical = ph;
    s->writing = 1;
    if (!ph || !connect_link(s, ph)) {
        s->connected = 0;
        dot4_channel_free(s, s->txn);
        if (ph && s->handle >= 0) ph->close(s->handle);
        s->handle = -1;
        s->writing = 0;
        s->lower = port_placeholder();
        return;
    }
    s->connected = 1;
    s->txn->owner = -1;
    copy_identity(s, ph);
    s->printer_mib = s->management_socket && printer_answers_mib(s);
    if (s->printer_mib) dot4_status_query(s);
    // Told once the session serves: its sockets known, the print channel open, the alerts read.
    printf("dot4: session on port %d connected\n", s->port_index + 1);
    fflush(stdout);
}

// The closing transactions: each kept channel's close, then the link's exit. In a stop, the
// first that goes unanswered ends them: a silent printer would let each wait its time out.
void close_link(Dot4Session* s) {
    for (Dot4Channel* kept : {s->print, s->management}) {
        if (!kept) continue;
        if (s->dot4->close_channel(s, kept))
            dot4_channel_free(s, kept);
        else if (ports_stopping())
            return;
    }
    s->dot4->exit(s);
}

void session_disconnect(PeripheralIO* p) {
    Dot4Session* s = as_session(p);
    Dot4Inside inside(s);
    port_epson_drop(p);
    s->write_timeout = DISCONNECT_WRITE_TICKS;
    // A stop does not wait long for a printer that does not answer.
    int32_t txn_timeout = s->txn_timeout;
    if (ports_stopping() && s->txn_timeout > STOP_REPLY_TICKS) s->txn_timeout = STOP_REPLY_TICKS;
    bool owned = false;
    for (Dot4Channel& c : s->channels) {
        if (!c.in_use || c.owner < 0 || &c == s->txn) continue;
        c.closed = 1;
        owned = true;
    }
    dot4_wake_owners(s);
    if (owned && task_current_id() >= 0) {
        uint8_t was = s->connected;
        s->connected = 0; // the owners notice and stop
        task_wait(0, int32_t(SETTLE_TICKS));
        s->connected = was;
    }
    PeripheralIO* ph = s->physical;
    if (s->connected && s->txn && ph && ph->ready(PORT_WRITE, 0) && task_current_id() >= 0)
        close_link(s);
    s->connected = 0;
    if (ph && s->handle >= 0) {
        ph->control(s->handle, PCTL_FLUSH_TIMEOUT, 10);
        ph->close(s->handle);
    }
    s->handle = -1;
    if (ph) ph->disconnect();
    s->lower = port_placeholder();
    release_channels(s, false);
    pio_base_disconnect(p);
    s->writing = 0;
    s->write_timeout = 0;
    s->txn_timeout = txn_timeout;
    if (!s->detached) {
        s->detached = 1;
        g_detached.push_back(s);
    }
}

// ---- ZELO: SNMP requests answered through the management channel --------------------------

int zelo_request(PeripheralIO* p, int pdu_type, MibRequest* request) {
    Dot4Inside inside(as_session(p));
    int h = p->open(0, DOT4_CODE_MANAGEMENT);
    if (h < 0) return SNMP_NO_SUCH_NAME;
    int result = snmp_pdu_request(p, h, pdu_type, request->oid, request->value);
    p->close(h);
    return result;
}

int one(PeripheralIO*) {
    return 1;
}

int zero(PeripheralIO*) {
    return 0;
}

void* no_socket(PeripheralIO*, int) {
    return nullptr;
}

PortOps make_ops(bool zelo) {
    PortOps ops = g_base_port_ops;
    ops.connect = session_connect;
    ops.disconnect = session_disconnect;
    ops.open = session_open;
    ops.read = dot4_read;
    ops.write = dot4_write;
    ops.close = session_close;
    ops.control = session_control;
    ops.service = dot4_process;
    ops.online = session_online;
    ops.ready = session_ready;
    ops.await_reply = session_await_reply;
    if (zelo) {
        ops.answers_mib = one;
        ops.is_zelo = one;
        ops.offers_web_channel = one;
        ops.mib_get = [](PeripheralIO* p, MibRequest* r) { return zelo_request(p, 0xA0, r); };
        ops.mib_get_next = [](PeripheralIO* p, MibRequest* r) { return zelo_request(p, 0xA1, r); };
        ops.mib_set = [](PeripheralIO* p, MibRequest* r) { return zelo_request(p, 0xA3, r); };
        ops.channel_socket = no_socket;
        ops.offers_descriptor = zero;
    }
    return ops;
}

const PortOps g_session_ops = make_ops(false);
const PortOps g_zelo_ops = make_ops(true);

} // namespace

int dot4_accept_channel(Dot4Session* s, Dot4Channel* c, const uint8_t* p, size_t n,
                        Dot4Channel** accepted) {
    *accepted = nullptr;
    if (n < 9 || p[1] == 0 || p[2] == 0) return 9;
    if (!c) {
        c = dot4_channel_alloc(s);
        if (!c) return 4;
        c->primary = p[1];
        c->state = DOT4_OPENING;
    }
    *accepted = c;
    if (c->state != DOT4_OPENING) return 4;
    if (c->owner < 0 && c->primary == 7 && s->echo_socket)
        c->owner = task_create(dot4_echo_task, 2048, reinterpret_cast<intptr_t>(s), 0, "dot4echo");
    if (c->owner < 0) {
        *accepted = nullptr;
        dot4_channel_free(s, c);
        return 9;
    }
    c->primary = p[1];
    c->secondary = p[2];
    int h2p = dot4_get16(p + 3) - int(DOT4_HEADER_SIZE);
    int p2h = dot4_get16(p + 5) - int(DOT4_HEADER_SIZE);
    if (h2p > 0 && h2p < c->h2p) c->h2p = h2p;
    if (p2h > 0 && p2h < c->p2h) c->p2h = p2h;
    task_post(c->owner, DOT4_MSG_OPENED, uint32_t(dot4_channel_handle(s, c)));
    c->state = DOT4_IDLE;
    return 0;
}

// Echoes what the printer sends on its echo channel until the channel ends.
void dot4_echo_task(intptr_t arg, intptr_t) {
    auto* s = reinterpret_cast<Dot4Session*>(arg);
    bool active = false;
    for (int i = 0; i < PORT_COUNT; ++i)
        active = active || port_active(i) == s;
    if (!active) return;
    int h = await_open(s, 7, 0, true);
    if (h < 0) return;
    uint8_t piece[256];
    for (;;) {
        int n = s->ops->read(s, h, piece, sizeof piece, 0);
        if (n <= 0) break;
        Buffer b;
        if (!buffer_alloc(&b, n)) break;
        memcpy(b.data, piece, size_t(n));
        b.length = n;
        if (!s->ops->write(s, h, &b, 0)) {
            buffer_release(&b);
            break;
        }
    }
    s->ops->close(s, h);
}

PeripheralIO* dot4_session_new(int variant, PeripheralIO* physical) {
    if (variant != DOT4_PLAIN && variant != DOT4_D4 && variant != DOT4_ZELO) return nullptr;
    dot4_sweep();
    auto* s = new (std::nothrow) Dot4Session;
    if (!s) return nullptr;
    pio_construct(s, 0, 0, nullptr);
    s->heap_mark = nullptr; // the session frees itself (dot4_sweep), never port_free
    s->ops = variant == DOT4_ZELO ? &g_zelo_ops : &g_session_ops;
    s->dot4 = variant == DOT4_D4 ? &g_dot4_d4_ops : &g_dot4_plain_ops;
    s->variant = variant;
    s->kind = PORT_KIND_DOT4;
    s->lower = port_placeholder();
    s->physical = physical;
    return s;
}

void dot4_sweep() {
    for (size_t i = 0; i < g_detached.size();) {
        Dot4Session* s = g_detached[i];
        bool active = false;
        for (int k = 0; k < PORT_COUNT; ++k)
            active = active || port_active(k) == s;
        if (s->inside > 0 || active) {
            ++i;
            continue;
        }
        release_channels(s, true);
        g_detached.erase(g_detached.begin() + ptrdiff_t(i));
        delete s;
    }
}
