// WPS: the push-button run (task "WPS") and a received credential stored as the new Wi-Fi
// parameters, followed by a restart.
#include "net/wifi/wifi.h"

#include <cstdio>
#include <cstring>

#include "io/socket.h"
#include "params/params.h"
#include "runtime/system.h"

// Runs the supplicant's push-button setup over its control socket and, on a separate path, turns a
// kept credential into Wi-Fi parameters. wps_cred_save holds one credential, replacing the one
// before, and wps_cred_apply works on a copy of it, so the save has to come first. g_wps_task is
// set while the task talks to the supplicant, g_wps_running once WPS_PBC is accepted; either one
// makes a further task exit at once.
uint8_t g_wps_task = 0;

namespace {

WpsCredential g_last_cred{};

void set_number(const char* name, int value) {
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    params_set(name, text);
}

// A credential text as stored: cut at a NUL, which a parameter text cannot hold.
void set_bytes(const char* name, const uint8_t* bytes, size_t length) {
    char text[80];
    // Keeps at most 79 bytes, since the last place is needed for the NUL.
    if (length >= sizeof text) length = sizeof text - 1;
    memcpy(text, bytes, length);
    text[length] = '\0';
    params_set(name, text);
}

} // namespace

void wps_cred_save(const WpsCredential& cred) {
    g_last_cred = cred;
}

void wps_cred_get(WpsCredential* out) {
    *out = g_last_cred;
}

void wps_cred_apply() {
    WpsCredential c;
    wps_cred_get(&c);
    set_number("wifi_mode", 1);
    set_bytes("wifi_name", c.ssid, c.ssid_length);
    set_number("wifi_encrypt", wps_cred_encrypt(c));
    if (c.encr_type & 0x2) {
        set_number("wifi_keyid", c.key_index);
        // An index outside 1 to 4 is still stored as wifi_keyid, but no key is written; index 2
        // fills wifi_wepkey2.
        if (c.key_index >= 1 && c.key_index <= 4) {
            char name[16];
            snprintf(name, sizeof name, "wifi_wepkey%d", c.key_index);
            set_bytes(name, c.key, c.key_length);
        }
    }
    if (c.auth_type & (0x2 | 0x20)) set_bytes("wifi_psk", c.key, c.key_length);
    printf("WPS credential stored, restart\n");
    system_shutdown(2);
}

void wps_pbc_task(intptr_t ifname_word, intptr_t) {
    const char* ifname = reinterpret_cast<const char*>(ifname_word);
    if (g_wps_task || g_wps_running) task_exit();
    g_wps_task = 1;
    Socket* s = wifi_ctrl_open(ifname);
    if (!s) {
        g_wps_task = 0;
        task_exit();
    }
    wpa_ctrl_request_ok(s, "AP_SCAN 1", 9);
    if (g_params.wifi_mode == 4) {
        char command[64];
        int n = snprintf(command, sizeof command, "P2P_GROUP_REMOVE %s", ifname);
        if (n > 0 && static_cast<size_t>(n) < sizeof command) wpa_ctrl_request_ok(s, command, n);
    }
    // g_wps_running is set before g_wps_task is cleared, so the check at the task's start sees no
    // gap between them.
    if (wpa_ctrl_request_ok(s, "WPS_PBC", 7) == 0) {
        wifi_led_state(WIFI_WPS_RUNNING);
        g_wps_running = 1;
    }
    wpa_ctrl_close(s);
    g_wps_task = 0;
    task_exit();
}
