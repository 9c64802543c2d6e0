// The Wi-Fi wiring fills the pages' Wi-Fi source at once and the agent's Wi-Fi source when a
// wireless supplicant is wanted (never for wired IEEE 802.1X). Run in a child process on a fresh
// device root, with a stand-in supplicant program: the install adds listeners for the process's
// life and the supplicant is started for real.
#include "app/install.h"
#include "net/interface/interface.h"
#include "pages/pages.h"
#include "snmp/mib_handlers.h"

#include <cstdlib>

#include "device_root.h"
#include "in_child.h"

namespace {

bool pages_source_filled() {
    const WifiPageSource& wifi = wifi_page_source();
    return wifi.status && wifi.network_name && wifi.recorded_state && wifi.level &&
           wifi.adapter_text;
}

void want_supplicant(const char* ifname, int state) {
    SupplicantWanted wanted{ifname, state};
    event_fire(g_net_supplicant_wanted, reinterpret_cast<intptr_t>(&wanted));
}

// The sources before the install, after it, after a wired and after a wireless supplicant.
bool sources_filled_in_turn() {
    bool ok = !pages_source_filled() && !snmp_wifi_source();
    install_wifi();
    ok = ok && pages_source_filled() && !snmp_wifi_source();
    want_supplicant("eth0", 0);
    ok = ok && !snmp_wifi_source();
    want_supplicant("wlan0", 1);
    const SnmpWifiSource* wifi = snmp_wifi_source();
    return ok && wifi && wifi->level && wifi->status && wifi->speed && wifi->manufacturer &&
           wifi->current_name && wifi->serial;
}

} // namespace

TEST(InstallWifi, FillsThePagesSourceAndTheAgentsOnceWirelessIsWanted) {
    expect_in_child([] {
        TempDeviceRoot root;
        bool ok = root.make_root({"var", "dev", "tmp"});
        setenv("PS_WPA_SUPPLICANT", "/bin/true", 1);
        ok = ok && sources_filled_in_turn();
        root.remove_root();
        return ok;
    });
}
