// The Wi-Fi subsystem's entry in the interface: its texts for the pages and the settings of
// its own that the link LED and the bring-up follow.
#include "base/text_out.h"
#include "net/interface/interface.h"
#include "net/wifi/wifi.h"
#include "params/params.h"

namespace {

bool infrastructure() {
    return g_params.wifi_mode == 1;
}

// Wired IEEE 802.1X: an EAP type is chosen (types 1 and 2 add no EAP method).
bool wired_supplicant() {
    return g_params.eap_auth_type > 2;
}

int link_text(char* buffer, size_t capacity, int) {
    return text_append(buffer, capacity, 0, "%s", infrastructure() ? "Infrastructure" : "SoftAP");
}

} // namespace

void wifi_join_interface() {
    static WifiPart part;
    part.stats = wvlan_html_stats;
    part.link_text = link_text;
    part.infrastructure = infrastructure;
    part.wired_supplicant = wired_supplicant;
    net_wifi_parts().add(&part);
}
