// Settings entry point of the printer-side configuration protocol.
#include "params/params.h"
#include "runtime/system.h"

#include <cstdio>

namespace {

// Writes the value in force of a switch to the parameter file.
void store_switch(const char* name, uint8_t on) {
    params_set(name, on ? "on" : "off", 1);
}

} // namespace

void remote_config_apply(int32_t mask, uint32_t value) {
    if (mask == -1) {
        system_shutdown(SHUTDOWN_FACTORY);
        return;
    }
    uint32_t bits = static_cast<uint32_t>(mask);
    if (bits & 0x8000) {
        char text[16];
        snprintf(text, sizeof text, "%u", value);
        params_set("lp1_tcp_port", text, 0);
    }
    if (bits & 0x10000) store_switch("ip_bootp", g_params.ip_bootp);
    if (bits & 0x400) store_switch("ip_dhcp", g_params.ip_dhcp);
    // No parameter row is named "nw_name": params_set refuses it and nothing is stored.
    if (bits & 0x2000) params_set("nw_name", g_product.default_name, 0);
    if (bits & 0x100) system_shutdown(SHUTDOWN_RESTART);
}
