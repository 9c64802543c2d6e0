// Port kind codes and display names of the printer ports.
#include "printing/ports/port_names.h"
#include "printing/ports/ports.h"

#include <cstdio>

bool (*system_port_info)(int n, int32_t* kind, int32_t* device_number) = nullptr;

namespace {

int32_t kind_of(int n, int32_t* device_number) {
    int32_t kind = PORT_KIND_NONE;
    *device_number = 0;
    if (n < 0 || n >= PORT_COUNT || !system_port_info) return PORT_KIND_NONE;
    if (!system_port_info(n, &kind, device_number)) return PORT_KIND_NONE;
    return kind;
}

} // namespace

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
        snprintf(name, sizeof name, "USB%d", device + 1);
        break;
    case PORT_KIND_LPT:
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
