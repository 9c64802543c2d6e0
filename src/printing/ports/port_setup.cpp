// Port set-up from the product's port letters, the registry of port drivers, and the stop
// of every port at shutdown.
#include "printing/ports/ports_internal.h"

#include "params/params.h"

namespace {

constexpr int DRIVER_SLOTS = 8;
constexpr Ticks STOP_CLAIM_WAIT = 100;
PortDriver g_drivers[DRIVER_SLOTS];
int g_driver_count = 0;

const PortDriver* driver_for(char letter) {
    for (int k = 0; k < g_driver_count; ++k)
        if (g_drivers[k].letter == letter) return &g_drivers[k];
    return nullptr;
}

// The features' tasks for the USB side (USB ports, printer interface cards).
void start_usb_side_tasks() {
    port_features().each([](const PortFeature& feature) {
        if (feature.usb_side_task)
            task_create(feature.usb_side_task, 2048, 0, 0, feature.task_name);
    });
}

void stop_features() {
    port_features().each([](const PortFeature& feature) {
        if (feature.stop) feature.stop();
    });
}

bool claims_held() {
    for (int i = 0; i < PORT_COUNT; ++i)
        if (port_claim_owner(i) >= 0) return true;
    return false;
}

// The jobs that the disconnects woke end, and release their claims, before the stop goes on
// to the job table's last write: a job whose data all reached its printer is then recorded
// as such. Bounded, for a job that does not end.
void wait_claims_released() {
    if (task_current_id() < 0) return;
    Ticks end = clock_ticks() + STOP_CLAIM_WAIT;
    while (claims_held()) {
        Ticks left = end - clock_ticks();
        if (left <= 0) return;
        task_wait(EV_PORT_FREED, int32_t(left));
    }
}

} // namespace

bool port_driver_register(char letter, int32_t kind, PortCreate create) {
    for (int k = 0; k < g_driver_count; ++k) {
        if (g_drivers[k].letter == letter) {
            g_drivers[k] = PortDriver{letter, kind, create};
            return true;
        }
    }
    if (g_driver_count >= DRIVER_SLOTS) return false;
    g_drivers[g_driver_count++] = PortDriver{letter, kind, create};
    return true;
}

void port_driver_clear() {
    g_driver_count = 0;
}

int32_t port_kind_of_letter(char letter) {
    switch (letter) {
    case 'U':
        return PORT_KIND_USB;
    case 'C':
        return PORT_KIND_LPT;
    case 'S':
        return PORT_KIND_SERIAL;
    case 'B':
        return PORT_KIND_EPSON_CARD;
    case 'R':
        return PORT_KIND_VASK;
    default:
        return PORT_KIND_NONE;
    }
}

int port_setup() {
    event_fire(g_port_setup_started, 0);
    int next_number[10] = {};
    bool usb_side = false;
    for (int i = 0; i < ports_count(); ++i) {
        char letter = g_product.device_types[i];
        int32_t kind = port_kind_of_letter(letter);
        if (kind == PORT_KIND_NONE) continue;
        bool card = kind == PORT_KIND_EPSON_CARD || kind == PORT_KIND_VASK;
        int number = card ? 0 : next_number[kind]++;
        const PortDriver* driver = driver_for(letter);
        if (!driver || !driver->create) continue; // no driver yet: the placeholder stays
        PeripheralIO* p = driver->create(number, i);
        if (!p) continue; // refused by its driver: the placeholder stays
        if (kind == PORT_KIND_USB || kind == PORT_KIND_EPSON_CARD) usb_side = true;
        // The printer interface cards always sit in entry 0.
        int entry = card ? 0 : i;
        port_set_physical(entry, p);
        if (kind == PORT_KIND_LPT) {
            p->control(0, PCTL_STROBE_TIME, 500);
            p->control(0, PCTL_SETHOLD_TIME, 500);
        }
    }
    if (usb_side) start_usb_side_tasks();
    portd_start();
    return 1;
}

void portd_start() {
    port_job_handles_clear();
    task_create(portd, 1024, 0, 0, "portd");
}

void ports_stop_all() {
    // A port set-up under way (it holds the table lock) stops waiting for its printer.
    ports_stop_begin();
    int daemon = portd_task_id();
    if (daemon >= 0) task_signal(daemon, EV_PORTS_STOP);
    PortTableLock* lock = port_table_lock();
    int held = port_table_lock_take(lock);
    for (int i = 0; i < PORT_COUNT; ++i)
        port_stop_disconnect(i);
    stop_features();
    if (held) port_lock_release(lock);
    wait_claims_released();
}
