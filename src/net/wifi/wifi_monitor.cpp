// Task "WPS-monitor": adds the interface to the supplicant, attaches to its events, sets up
// the network and then follows the events for the life of the process, starting the
// supplicant again whenever it has ended before the stop.
#include "net/wifi/wifi.h"

#include <cstdio>
#include <cstring>

#include "io/socket.h"
#include "params/params.h"

uint8_t g_wifi_connected_bssid[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
int32_t g_wifi_connections = 0;
uint8_t g_wps_running = 0;

namespace {

constexpr int32_t EVENT_WAIT_TICKS = 400;

void bss_event(const char* rest, size_t length, bool added) {
    const char* bssid;
    size_t n;
    if (!wifi_event_bss(rest, length, &bssid, &n)) return;
    if (added)
        addWifiStation(bssid, n);
    else
        rmWifiStation(bssid, n);
}

void connected(const char* rest, size_t length) {
    ++g_wifi_connections;
    wifi_connected_bssid(rest, length, g_wifi_connected_bssid);
    task_broadcast(EV_LINK_CHANGE);
    if (!g_wps_running) {
        int mode = g_params.wifi_mode;
        wifi_led_state(mode == 4   ? WIFI_GROUP_OWNER
                       : mode == 3 ? WIFI_ADHOC_JOINED
                                   : WIFI_CONNECTED);
    } else {
        wifi_led_state(WIFI_CONNECTED);
    }
    g_wps_running = 0;
}

void credential(const char* rest, size_t length) {
    WpsCredential cred;
    if (!wps_cred_parse(rest, length, &cred)) {
        fprintf(stderr, "WPS-monitor: credential not readable\n");
        return;
    }
    wps_cred_save(cred);
    wps_cred_apply();
}

} // namespace

void wifi_event_dispatch(const char* message, size_t length) {
    const char* rest;
    size_t n;
    switch (wifi_event_match(message, length, &rest, &n)) {
    case WEV_BSS_REMOVED:
        bss_event(rest, n, false);
        break;
    case WEV_BSS_ADDED:
        bss_event(rest, n, true);
        break;
    case WEV_SCAN_RESULTS:
        g_wifi_scan_time = clock_ticks();
        break;
    case WEV_CONNECTED:
        connected(rest, n);
        break;
    case WEV_WPS_TIMEOUT:
        wifi_led_state(g_params.wifi_mode == 4 ? WIFI_GROUP_OWNER : WIFI_DISCONNECTED);
        g_wps_running = 0;
        break;
    case WEV_DISCONNECTED:
        if (!g_wps_running) wifi_led_state(WIFI_DISCONNECTED);
        break;
    case WEV_WPS_CRED:
        credential(rest, n);
        break;
    case WEV_AP_STA_CONNECTED:
        wifi_led_state(WIFI_STATION_JOINED);
        break;
    case WEV_P2P_GROUP_STARTED:
        wifi_led_state(WIFI_GROUP_OWNER);
        break;
    case WEV_WPS_OVERLAP:
        wifi_led_state(WIFI_WPS_OVERLAP);
        break;
    default:
        break;
    }
}

namespace {

// One run of the supplicant: adds the interface, attaches, sets up the network and follows
// the events until the supplicant has ended. A set-up that fails while the supplicant still
// runs ends the task.
void follow(int state, const char* ifname) {
    if (!supplicant_add_interface()) {
        if (supplicant_pid()) supplicant_monitor_exit();
        return;
    }
    Socket* s = wifi_ctrl_open(ifname);
    if (!s) {
        if (supplicant_pid()) supplicant_monitor_exit();
        return;
    }
    wpa_ctrl_request_ok(s, "ATTACH", 6);
    // Credentials come to us as attributes in the event; the supplicant keeps none itself.
    if (state != 0) {
        const char* hand_over = "SET wps_cred_processing 2";
        wpa_ctrl_request_ok(s, hand_over, strlen(hand_over));
    }
    wifi_configure(state, ifname);
    char message[WPA_EVENT_SIZE];
    for (;;) {
        int n = sock_read(s, message, sizeof message - 1, EVENT_WAIT_TICKS, nullptr);
        if (n <= 0) {
            if (!supplicant_pid()) break;
            if (n == IO_TIMEOUT || n == 0) continue;
            task_wait(0, EVENT_WAIT_TICKS); // the socket failed: no busy loop
            continue;
        }
        message[n] = '\0';
        wifi_event_dispatch(message, static_cast<size_t>(n));
    }
    wpa_ctrl_close(s);
}

} // namespace

void wps_monitor_task(intptr_t state, intptr_t ifname_word) {
    const char* ifname = reinterpret_cast<const char*>(ifname_word);
    for (;;) {
        follow(static_cast<int>(state), ifname);
        while (!supplicant_restart(static_cast<int>(state)))
            if (supplicant_stopping()) supplicant_monitor_exit();
    }
}
