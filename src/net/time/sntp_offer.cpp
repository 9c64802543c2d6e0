// The time settings a DHCP server hands out, taken where nothing is configured.
#include "net/time/sntp.h"

#include <cstdio>

#include "base/ipv4_text.h"
#include "params/params.h"

bool sntp_offer_server(const uint8_t address[4]) {
    if (g_params.sntp_server && *g_params.sntp_server) return false;
    return params_set("sntp_server", ipv4_text(address, 0), 0) == 0;
}

bool sntp_offer_time_offset(int32_t seconds) {
    if (g_params.sntp_tzone != 0) return false;
    char text[16];
    snprintf(text, sizeof text, "%d", static_cast<int>(seconds / 3600));
    return params_set("sntp_tzone", text, 0) == 0;
}
