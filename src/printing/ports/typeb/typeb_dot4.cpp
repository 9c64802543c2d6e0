// The card's IEEE 1284.4 channels: bare SNMP requests on the mib channel, the identification
// and settings told to the printer, the trap channel with the printer's panel requests, and
// the print channel opened once the printer grants printing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "io/net.h"
#include "platform/platform.h"
#include "printing/ports/typeb/typeb_port.h"
#include "runtime/system.h"

namespace {

constexpr size_t PDU_SIZE = 2048;
constexpr uint8_t REQUEST_ID = 1;
constexpr uint8_t PRIVATE_BIT = 0x40; // added to the tag for the card's own objects
constexpr int32_t MIB_LOCK_TICKS = 500;
constexpr Ticks MIB_REPLY_TICKS = 300;
constexpr size_t TRAP_READ = 512;
constexpr Ticks GRANT_WAIT = 100;
constexpr int GRANT_ROUNDS = 30;
constexpr uint32_t PROTOCOL_BINARY = 0x10;

TaskLock g_mib_request_lock;

const char* const kPrivatePrefix = "1.3.6.1.4.1.1248.1.3.6";
const char* const kPrintRequest = "1.3.6.1.4.1.1248.1.3.2.1.2.1.0";

TypeBNetwork network() {
    const TypeBNetworkSource* s = typeb_network_sources().first_with(&TypeBNetworkSource::settings);
    return s ? s->settings() : TypeBNetwork{};
}

bool starts_with(const SnmpOid& oid, const char* dotted) {
    SnmpOid prefix;
    return typeb_oid(dotted, &prefix) && oid.length >= prefix.length &&
           memcmp(oid.content, prefix.content, prefix.length) == 0;
}

// Late replies of a request that timed out are dropped before the next one is sent.
void drain(int fd) {
    uint8_t scratch[256];
    while (devio_read(fd, scratch, sizeof scratch) > 0) {
    }
}

// Waits until the mib channel is readable; false after the reply wait.
bool await_mib(TypeBPort* t) {
    Ticks deadline = clock_ticks() + MIB_REPLY_TICKS;
    while (!t->mib_ready) {
        Ticks left = deadline - clock_ticks();
        if (left <= 0 || t->fd_mib < 0) return false;
        task_wait(EV_TYPEB, int32_t(left));
    }
    return true;
}

int exchange(TypeBPort* t, int pdu_type, SnmpOid* oid, SnmpValue* value, uint8_t* buf,
             bool integer4) {
    size_t length = snmp_pdu_build(buf, pdu_type, REQUEST_ID, oid, value, integer4);
    if (length == 0) return SNMP_GEN_ERR;
    if (starts_with(*oid, kPrivatePrefix)) buf[0] = uint8_t(buf[0] + PRIVATE_BIT);
    drain(t->fd_mib);
    t->mib_owner = task_current_id();
    t->mib_ready = false;
    task_take_events(EV_TYPEB);
    if (devio_write(t->fd_mib, buf, length) != ssize_t(length)) return SNMP_GEN_ERR;
    set_readfds(net_dispatcher(), t->fd_mib);
    if (!await_mib(t)) return SNMP_GEN_ERR;
    ssize_t n = devio_read(t->fd_mib, buf, PDU_SIZE);
    if (n <= 0) return SNMP_GEN_ERR;
    if (buf[0] == (SNMP_PDU_RESPONSE | PRIVATE_BIT)) buf[0] = SNMP_PDU_RESPONSE;
    SnmpValue answer;
    int status = snmp_pdu_reply(buf, size_t(n), REQUEST_ID, pdu_type, oid, &answer);
    if (status == SNMP_PDU_OLDER) return SNMP_GEN_ERR;
    if (status == SNMP_NO_ERROR) *value = answer;
    return status;
}

// One request at a time on the mib channel.
int mib_request(TypeBPort* t, int pdu_type, SnmpOid* oid, SnmpValue* value, bool integer4) {
    if (t->fd_mib < 0 || task_current_id() < 0) return SNMP_GEN_ERR;
    if (!lock_take(&g_mib_request_lock, MIB_LOCK_TICKS)) return SNMP_GEN_ERR;
    auto* buf = static_cast<uint8_t*>(malloc(PDU_SIZE));
    int status = buf ? exchange(t, pdu_type, oid, value, buf, integer4) : SNMP_GEN_ERR;
    free(buf);
    if (t->fd_mib >= 0) clr_readfds(net_dispatcher(), t->fd_mib);
    t->mib_owner = -1;
    lock_release(&g_mib_request_lock);
    return status;
}

int request(TypeBPort* t, int pdu_type, const char* dotted, SnmpValue* value,
            bool integer4 = false) {
    SnmpOid oid;
    if (!typeb_oid(dotted, &oid)) return SNMP_GEN_ERR;
    return mib_request(t, pdu_type, &oid, value, integer4);
}

int get(TypeBPort* t, const char* dotted, SnmpValue* value) {
    return request(t, SNMP_PDU_GET, dotted, value);
}

// With `integer4` the number goes in four content bytes, else in as few as it needs.
int set_integer(TypeBPort* t, const char* dotted, uint32_t number, bool integer4 = false) {
    SnmpValue value;
    value.type = SNMP_T_INTEGER;
    value.integer = number;
    return request(t, SNMP_PDU_SET, dotted, &value, integer4);
}

int set_bytes(TypeBPort* t, const char* dotted, uint8_t type, const void* bytes, size_t n) {
    SnmpValue value;
    value.type = type;
    value.length = int16_t(n);
    memcpy(value.bytes, bytes, n);
    return request(t, SNMP_PDU_SET, dotted, &value);
}

// The card's network settings told to the printer's panel.
void tell_settings(TypeBPort* t) {
    const char* base = "1.3.6.1.4.1.1248.1.3.2.1.5.";
    char oid[64];
    auto at = [&](const char* rest) {
        snprintf(oid, sizeof oid, "%s%s", base, rest);
        return oid;
    };
    TypeBNetwork settings = network();
    set_integer(t, at("1.1.0"), 1);
    set_integer(t, at("1.2.0"), 2);
    set_bytes(t, at("1.3.0"), SNMP_T_IPADDR, settings.address, 4);
    set_bytes(t, at("1.4.0"), SNMP_T_IPADDR, settings.mask, 4);
    set_bytes(t, at("1.5.0"), SNMP_T_IPADDR, settings.gateway, 4);
    set_integer(t, at("1.2.0"), settings.automatic ? 2 : 1);
    set_integer(t, at("5.1.0"), 1);
}

void tell_card_name(TypeBPort* t) {
    char text[16];
    snprintf(text, sizeof text, "HW:%02d.%02d", 2, 2);
    set_bytes(t, "1.3.6.1.4.1.1248.1.3.2.1.4.2.0", SNMP_T_OCTETS, text, strlen(text));
    snprintf(text, sizeof text, "HW:%02d.%02d", 1, 1);
    set_bytes(t, "1.3.6.1.4.1.1248.1.3.2.1.4.3.0", SNMP_T_OCTETS, text, strlen(text));
    set_bytes(t, "1.3.6.1.4.1.1248.1.3.2.1.4.1.0", SNMP_T_OCTETS, "QEV-EPSON", 9);
    set_integer(t, "1.3.6.1.4.1.1248.1.3.2.1.5.6.1.0", 1);
}

bool differs(const uint8_t a[4], const uint8_t b[4]) {
    return memcmp(a, b, 4) != 0;
}

// One binding of a trap from the printer: what the panel asks of the device.
void panel_binding(const TypeBTrap* trap, int index, const TypeBTrapBinding* binding, void* data) {
    auto* t = static_cast<TypeBPort*>(data);
    int action = typeb_panel_action(trap, index, binding);
    TypeBPanelRequest request;
    request.action = action;
    const SnmpValue& v = binding->value;
    bool address = v.type == SNMP_T_IPADDR && v.length == 4;
    if (address) memcpy(request.address, v.bytes, 4);
    switch (action) {
    case PANEL_PRINT_GRANT:
        t->grant = true;
        if (t->print_task >= 0) task_signal(t->print_task, EV_TYPEB);
        return;
    case PANEL_ADDRESS_MODE:
        request.value = int32_t(v.integer);
        if (v.type != SNMP_T_INTEGER || (request.value != 1 && request.value != 2)) return;
        break;
    case PANEL_ADDRESS:
        if (!address || !differs(request.address, network().address)) return;
        break;
    case PANEL_MASK:
        if (!address || !differs(request.address, network().mask)) return;
        break;
    case PANEL_GATEWAY:
        if (!address || !differs(request.address, network().gateway)) return;
        break;
    case PANEL_STATUS_PAGE:
        break;
    default:
        return;
    }
    event_fire(g_typeb_panel_request, reinterpret_cast<intptr_t>(&request));
}

bool await_grant(TypeBPort* t) {
    Ticks deadline = clock_ticks() + GRANT_WAIT;
    while (!t->grant) {
        Ticks left = deadline - clock_ticks();
        if (left <= 0 || !t->connected) return false;
        task_wait(EV_TYPEB, int32_t(left));
    }
    return true;
}

// Asks the printer for the print channel until it grants it (a bounded number of rounds).
// The printer reads the request as a four-byte number; the withdrawal goes in one byte.
bool ask_for_printing(TypeBPort* t) {
    for (int round = 0; round < GRANT_ROUNDS && t->connected; ++round) {
        if (set_integer(t, kPrintRequest, 1, true) != SNMP_NO_ERROR) return false;
        if (await_grant(t)) return true;
        if (set_integer(t, kPrintRequest, 0) != SNMP_NO_ERROR) return false;
        if (await_grant(t)) return true;
    }
    return false;
}

// The print channel with its start header (0x05 and the protocol byte) written and synced; a
// channel whose set-up fails is closed again, so no job goes out without its header.
bool open_print_channel(TypeBPort* t) {
    int fd = devio_open(TYPEB_D4_PRINT, O_RDWR | O_NONBLOCK);
    if (fd < 0) return false;
    int32_t word = 0;
    uint32_t mode = port_claim_mode(t->port_index);
    uint8_t start[2] = {0x05, uint8_t((mode & PROTOCOL_BINARY) ? 0x03 : 0x01)};
    bool ready = devio_ioctl(fd, TYPEB_PRINT_SYNC, &word) >= 0 &&
                 devio_write(fd, start, sizeof start) == ssize_t(sizeof start) &&
                 devio_fsync(fd) == 0 && devio_ioctl(fd, TYPEB_PRINT_SYNC, &word) >= 0;
    if (!ready) {
        fprintf(stderr, "epson: print channel set-up failed: %s\n", strerror(errno));
        devio_close(fd);
        return false;
    }
    t->fd_data = fd;
    typeb_attach(t, &t->sock_data, fd, typeb_data_callback, true);
    set_writefds(net_dispatcher(), fd);
    return true;
}

} // namespace

Registry<TypeBNetworkSource>& typeb_network_sources() {
    static Registry<TypeBNetworkSource> sources{"Type-B network source"};
    return sources;
}

int typeb_mib_request(TypeBPort* t, int pdu_type, SnmpOid* oid, SnmpValue* value) {
    return mib_request(t, pdu_type, oid, value, false);
}

void typeb_identify_dot4(TypeBPort* t) {
    SnmpValue value;
    get(t, "1.3.6.1.4.1.1248.1.3.2.1.3.1.0", &value);
    if (get(t, "1.3.6.1.4.1.1248.1.2.2.1.1.1.1.1", &value) == SNMP_NO_ERROR &&
        value.type == SNMP_T_OCTETS && value.length > 0) {
        size_t n =
            size_t(value.length) < DEVICE_ID_SIZE - 1 ? size_t(value.length) : DEVICE_ID_SIZE - 1;
        memcpy(t->raw_id, value.bytes, n);
        t->raw_id[n] = '\0';
        t->raw_id_len = strlen(t->raw_id);
        scan_device_id(t);
    }
    get(t, "1.3.6.1.4.1.1248.1.3.2.1.3.2.0", &value);
    get(t, "1.3.6.1.4.1.1248.1.3.2.1.3.3.0", &value);
    if (get(t, "1.3.6.1.4.1.1248.1.3.2.1.5.1.1.0", &value) == SNMP_NO_ERROR) tell_settings(t);
    tell_card_name(t);
}

void typeb_trap_task(intptr_t arg, intptr_t) {
    auto* t = reinterpret_cast<TypeBPort*>(arg);
    auto* buf = static_cast<uint8_t*>(malloc(TRAP_READ));
    while (buf && t->fd_trap >= 0) {
        if (!t->trap_ready) {
            set_readfds(net_dispatcher(), t->fd_trap);
            task_wait(EV_TYPEB, 0);
            continue;
        }
        t->trap_ready = false;
        ssize_t n = devio_read(t->fd_trap, buf, TRAP_READ);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            // The trap channel is gone: the daemon starts again.
            fprintf(stderr, "epson: trap channel lost\n");
            system_shutdown(SHUTDOWN_RESTART);
            break;
        }
        TypeBTrap trap;
        if (!typeb_trap_decode(buf, size_t(n), &trap, panel_binding, t))
            fprintf(stderr, "epson: malformed trap (%d bytes)\n", int(n));
        static const uint8_t kTrapReady[2] = {0xC2, 0x00};
        if (t->fd_trap >= 0) devio_write(t->fd_trap, kTrapReady, sizeof kTrapReady);
    }
    free(buf);
    t->trap_task = -1;
}

void typeb_open_print_task(intptr_t arg, intptr_t) {
    auto* t = reinterpret_cast<TypeBPort*>(arg);
    bool granted = ask_for_printing(t);
    bool open = granted && open_print_channel(t);
    t->channel_state = open ? CHANNEL_OPEN : CHANNEL_FAILED;
    t->print_task = -1;
    if (!granted) fprintf(stderr, "epson: the printer did not grant printing\n");
    // The writer learns either way: an open channel takes its records, a closed one ends it.
    int owner = t->owner_task;
    if (owner >= 0) task_signal(owner, open ? EV_PORT_IO : EV_JOB_CANCEL);
}
