// Port kind codes, display names and stored DNS-SD instance names of the printer ports.
#include "printing/ports/port_names.h"
#include "params/params.h"
#include "printing/ports/ports.h"

#include <cstdio>

namespace {

// Kind and device number of the physical port in slot n; no kind without a driver there.
int32_t kind_of(int n, int32_t* device_number) {
    *device_number = 0;
    if (n < 0 || n >= PORT_COUNT) return PORT_KIND_NONE;
    const PeripheralIO* port = port_physical(n);
    // Port_physical never returns null: a slot without a driver yields the placeholder, so
    // comparing pointers is enough, and the device number stays 0.
    if (port == port_placeholder()) return PORT_KIND_NONE;
    *device_number = port->device_number;
    return port->kind;
}

} // namespace

// The Epson card has a display name in port_name but no code here, so it falls to -1 like an empty
// slot.
int port_type_code(int n) {
    int32_t device = 0;
    switch (kind_of(n, &device)) {
    case PORT_KIND_USB:
        return 7;
    case PORT_KIND_LPT:
        return 0;
    case PORT_KIND_SERIAL:
        return 1;
    case PORT_KIND_VASK:
        return 9;
    default:
        return -1;
    }
}

const char* port_name(int n) {
    static char name[16];
    int32_t device = 0;
    switch (kind_of(n, &device)) {
    case PORT_KIND_USB:
        // Device numbers count from 0 and names from 1: device 0 becomes "USB1".
        snprintf(name, sizeof name, "USB%d", device + 1);
        break;
    case PORT_KIND_LPT:
        // Parallel ports are named by slot, not by device number: slot 2 gives "LPT3" even if it
        // holds the only parallel port.
        snprintf(name, sizeof name, "LPT%d", n + 1);
        break;
    case PORT_KIND_SERIAL:
        snprintf(name, sizeof name, "COM%d", device + 1);
        break;
    case PORT_KIND_EPSON_CARD:
        snprintf(name, sizeof name, "Epson Typ-B");
        break;
    case PORT_KIND_VASK:
        snprintf(name, sizeof name, "VASK");
        break;
    default:
        name[0] = '\0';
        break;
    }
    return name;
}

const char* port_rendezvous_name(int n) {
    if (n < 0 || n >= PORT_COUNT) return "";
    // The caller gets the stored string itself, not a copy; a null entry reads as empty.
    const char* name = g_params.pp[n].rdzv_name;
    return name ? name : "";
}

void port_rendezvous_name_store(int n, const char* name) {
    if (n < 0 || n >= PORT_COUNT) return;
    char param[32];
    // Parameter names count ports from 1, so n = 0 writes "pp1_rdzv_name"; the range check above
    // keeps n = 8 from naming a ninth port.
    snprintf(param, sizeof param, "pp%d_rdzv_name", n + 1);
    params_set(param, name);
}
