// Wi-Fi and wired IEEE 802.1X: the supplicant starts when the bring-up asks for it and is
// ended at every stop; its values feed the status pages, the wireless statistics section and
// SNMP; a short button press in soft access point mode starts a WPS push-button run.
#include "app/install.h"

#include <cstring>

#include "net/interface/interface.h"
#include "net/wifi/wifi.h"
#include "pages/pages.h"
#include "params/params.h"
#include "runtime/daemon_events.h"
#include "runtime/stop_steps.h"
#include "snmp/mib_handlers.h"
#include "web/wifi_pages.h"

namespace {

constexpr size_t NAME_SIZE = 80;

int status_text(char* buffer, size_t size) {
    if (!supplicant_pid()) return -1;
    Buffer reply;
    wifi_status(&reply);
    size_t n = reply.data ? static_cast<size_t>(reply.length) : 0;
    if (size && n >= size) n = size - 1;
    if (size) {
        if (n) memcpy(buffer, reply.data, n);
        buffer[n] = '\0';
        n = wifi_strip_controls(buffer, true); // the block is also printed and mailed as text
    }
    buffer_release(&reply);
    return static_cast<int>(n);
}

const char* current_name() {
    static char name[NAME_SIZE];
    name[0] = '\0';
    Buffer reply;
    wifi_status(&reply);
    if (reply.data)
        wvlan_get_current_name(reinterpret_cast<const char*>(reply.data), reply.length, name,
                               sizeof name);
    buffer_release(&reply);
    wifi_strip_controls(name, false);
    return name;
}

bool level(int* level, int* noise, int* snr) {
    Buffer reply;
    wifi_status(&reply);
    int found = reply.data ? wvlan_get_level(reinterpret_cast<const char*>(reply.data),
                                             reply.length, level, snr, noise)
                           : 0;
    buffer_release(&reply);
    return found != 0;
}

const char* adapter_text() {
    static char text[NAME_SIZE];
    wvlan_get_manufacturer(text, sizeof text);
    return text;
}

int32_t snmp_level() {
    int l = 0, n = 0, s = 0;
    level(&l, &n, &s);
    return l;
}

int32_t snmp_status() {
    return wifi_recorded_state();
}

// The link speed and the adapter's serial number: the Wi-Fi layer cannot tell them.
const char* empty_text() {
    return "";
}

void start_supplicant(intptr_t arg) {
    const auto* wanted = reinterpret_cast<const SupplicantWanted*>(arg);
    static SnmpWifiSource snmp;
    if (wanted->state != 0 && !snmp.linked) {
        snmp.level = snmp_level;
        snmp.status = snmp_status;
        snmp.speed = empty_text;
        snmp.manufacturer = adapter_text;
        snmp.current_name = current_name;
        snmp.serial = empty_text;
        snmp_wifi_source_add(&snmp);
    }
    wifi_start(wanted->ifname, wanted->state);
}

void wps_button(intptr_t) {
    if (g_wifi_state == 1 && g_params.wifi_mode == 4)
        task_create(wps_pbc_task, 2048, reinterpret_cast<intptr_t>(g_wireless_ifname), 0, "WPS");
}

void install_sources() {
    wifi_join_interface();
    static WifiPageSource page;
    page.status = status_text;
    page.network_name = current_name;
    page.recorded_state = wifi_recorded_state;
    page.level = level;
    page.adapter_text = adapter_text;
    pages_wifi_source_add(&page);
}

} // namespace

void install_wifi() {
    static Listener start{{}, start_supplicant};
    event_listen(g_net_supplicant_wanted, &start);
    // TERMINATE first; the process gets its bounded wait (and a kill) with the threads' end.
    static StopStep terminate{
        .phase = StopPhase::Wireless, .name = "supplicant", .run = [] { wifi_terminate(); }};
    static StopStep reap{
        .phase = StopPhase::WirelessThread, .name = "supplicant", .run = supplicant_stop};
    stop_step_add(&terminate);
    stop_step_add(&reap);
    static Listener button{{}, wps_button};
    event_listen(g_button_pressed, &button);
    install_sources();
    wifi_pages_register();
}
