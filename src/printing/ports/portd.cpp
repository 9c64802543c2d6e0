// The port daemon "portd": connects printers, layers IEEE 1284.4 and PJL sessions on them,
// and tears a port down when its printer goes away.
#include "printing/ports/ports_internal.h"

#include <cstdio>
#include <cstring>

#include "kernel/task_slot.h"
#include "params/params.h"

namespace {

int g_portd_id = -1;

constexpr int DOT4_PLAIN_DATA = 3;
constexpr int DOT4_LAYER_NONE = 4; // a ZELO printer on a parallel port: no layer, short PJL
// A session that fails to connect is tried again on the next connect of the port (a printer
// slow to answer at power-on); after this many failures in a row the port prints plain data.
constexpr int SESSION_TRIES = 2;

int g_session_failures[PORT_COUNT] = {};

int dot4_detect(PeripheralIO* p) {
    const PortFeature* feature = port_feature_with(&PortFeature::dot4_detect);
    return feature ? feature->dot4_detect(p) : DOT4_PLAIN_DATA;
}

void destroy_session(PeripheralIO* session) {
    pio_destroy(session);
    port_free(session);
}

bool daemon_running(int self) {
    if (g_portd_id < 0 || g_portd_id == self) return false;
    TaskSlot* slot = task_slot(g_portd_id);
    return slot && slot->state != TASK_FREE && slot->name && strcmp(slot->name, "portd") == 0;
}

// The full PJL start-up only for a plain port: a printer behind an IEEE 1284.4 session and a
// ZELO printer on a parallel port get the short one. Judged on the objects that become active,
// as the port table still holds the placeholder here.
int pjl_full_start_up(PeripheralIO* physical, PeripheralIO* object) {
    return object == physical && dot4_detect(physical) != DOT4_LAYER_NONE ? 1 : 0;
}

// Layers an IEEE 1284.4 session on a connected physical port; the object jobs then use, or
// null when the session failed and the port is to be connected again for another try.
PeripheralIO* layer_session(int i, PeripheralIO* physical) {
    int layer = dot4_detect(physical);
    int variant = (layer == 1 || layer == 2 || layer == 5) ? layer : 0;
    const PortFeature* feature = port_feature_with(&PortFeature::dot4_session);
    if (!variant || !feature) return physical;
    PeripheralIO* session = feature->dot4_session(variant, physical);
    if (!session) return physical;
    PeripheralIO* before = port_active(i);
    port_set_active(i, session);
    session->connect(reinterpret_cast<intptr_t>(physical));
    if (session->connected) {
        g_session_failures[i] = 0;
        return session;
    }
    port_set_active(i, before);
    session->disconnect();
    destroy_session(session);
    physical->disconnect();
    if (++g_session_failures[i] < SESSION_TRIES) return nullptr;
    // The reset port is set up again, for plain data: without a set-up it takes no job data.
    physical->connect(0);
    if (physical->connected) physical->setup(1);
    printf("dot4: no session on port %d, plain data\n", i + 1);
    fflush(stdout);
    return physical;
}

// Connect sequence of one port (the caller holds the port-table lock); true when online.
bool connect_port(int i) {
    PeripheralIO* physical = port_physical(i);
    physical->connect(0);
    int mode = (!g_params.pp[i].p1284_4 || dot4_detect(physical) == DOT4_PLAIN_DATA) ? 1 : 0;
    task_yield();
    if (!physical->connected) {
        physical->disconnect();
        g_session_failures[i] = 0; // a printer plugged in later gets its session tries afresh
        return false;
    }
    PeripheralIO* object = physical;
    if (physical->setup(mode) >= 0 && mode == 0) object = layer_session(i, physical);
    if (!object) return false;
    const PortFeature* pjl = port_feature_with(&PortFeature::pjl_session);
    if (g_params.pp[i].pjl && strstr(object->command_set, "PJL") && pjl)
        object->pjl = pjl->pjl_session(object, pjl_full_start_up(physical, object));
    if (object->brand == 3) object->control(0, PCTL_EPSON_READER, 0);
    port_set_active(i, object);
    return true;
}

// Puts the placeholder back into the active entry; a session object is destroyed.
void tear_down(int i) {
    PortTableLock* lock = port_table_lock();
    int held = port_table_lock_take(lock);
    PeripheralIO* object = port_active(i);
    object->disconnect();
    port_set_active(i, port_placeholder());
    g_session_failures[i] = 0;
    if (held) port_lock_release(lock);
    if (object != port_physical(i) && object != port_placeholder()) destroy_session(object);
}

} // namespace

int portd_task_id() {
    return g_portd_id;
}

void portd(intptr_t, intptr_t) {
    int self = task_current_id();
    if (daemon_running(self)) return;
    g_portd_id = self;
    memset(g_session_failures, 0, sizeof g_session_failures);
    int countdown[PORT_COUNT] = {};
    bool online[PORT_COUNT] = {};
    PortTableLock* lock = port_table_lock();
    for (;;) {
        for (int i = 0; i < ports_count(); ++i) {
            int held = port_table_lock_take(lock);
            if (held && !online[i] && --countdown[i] < 0) {
                countdown[i] = 2; // a missing printer is looked for on every third pass
                if (port_physical(i) != port_placeholder()) online[i] = connect_port(i);
            }
            if (held) port_lock_release(lock);
            if (!online[i]) continue;
            PeripheralIO* object = port_active(i);
            bool had_id = object->kind == PORT_KIND_VASK || port_device_id(i)[0] != '\0';
            online[i] = object->online() != 0;
            bool id_appeared = !had_id && port_device_id(i)[0] != '\0';
            if (!online[i] || id_appeared) {
                tear_down(i);
                online[i] = false;
                countdown[i] = 0;
            }
        }
        // A printer that left its session (EV_PORTD_WAKE) is looked at without waiting the pass.
        if (task_wait(EV_PORTS_STOP | EV_PORTD_WAKE, PORTD_PASS_TICKS) & EV_PORTS_STOP) break;
    }
    g_portd_id = -1;
}
