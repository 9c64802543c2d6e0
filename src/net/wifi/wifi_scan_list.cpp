// The scan list: one entry per access point the supplicant reports, kept in step with its BSS
// events, and the readers of the STATUS reply that use it.
#include "net/wifi/wifi.h"

#include <cstdio>
#include <cstring>

#include "net/interface/interface.h"

// Holds the shared list of scanned access points, its count and the stamp of the last scan. The
// monitor's BSS events append and remove entries; the statistics page and the signal level reader
// walk them. The list is changed and walked under the Wi-Fi lock, because a removal frees the
// entry at once. The stamp has three meanings: -1 for no scan yet, 0 while a requested scan runs,
// and a positive tick count for when results last came.
Ticks g_wifi_scan_time = -1;
int32_t g_wifi_bss_count = 0;

namespace {

WifiBss* g_list = nullptr;
constexpr size_t BSSID_SEARCH = 64; // bytes of the STATUS reply searched for "bssid="

} // namespace

bool wifi_scan_stale() {
    Ticks stamp = g_wifi_scan_time;
    // A stamp of 0 is not stale, so a running scan does not lead to a second request.
    return stamp == -1 || (stamp > 0 && clock_ticks() - stamp > WIFI_SCAN_STALE_TICKS);
}

// Hands out the bare head: the caller has to hold the Wi-Fi lock until its walk is over.
WifiBss* wifi_bss_list() {
    return g_list;
}

int addWifiStation(const char* bssid, size_t length) {
    WifiBss* e = wifi_bss_new();
    if (!e) return 0;
    char command[64];
    if (length > WIFI_BSSID_MAX) length = WIFI_BSSID_MAX;
    int n = snprintf(command, sizeof command, "BSS %.*s", static_cast<int>(length), bssid);
    Buffer reply;
    // Asked before the lock is taken, since the reply may take a while and readers would be held
    // up meanwhile.
    wpa_ctrl_command(&reply, command, n);
    if (reply.length > 0)
        wifi_bss_parse(e, reinterpret_cast<const char*>(reply.data), reply.length);
    buffer_release(&reply);
    wifi_lock("addWifiStation", 1);
    // Walks the links rather than the entries, so an empty list and the tail are the same case.
    WifiBss** at = &g_list;
    while (*at)
        at = &(*at)->next;
    *at = e;
    ++g_wifi_bss_count;
    wifi_unlock("addWifiStation");
    return 1;
}

void wifi_bss_clear() {
    wifi_lock("wifi_bss_clear", 1);
    while (g_list) {
        WifiBss* e = g_list;
        g_list = e->next;
        wifi_bss_free(e);
    }
    g_wifi_bss_count = 0;
    // With -1 the next statistics page asks for a new scan at once.
    g_wifi_scan_time = -1;
    wifi_unlock("wifi_bss_clear");
}

int rmWifiStation(const char* bssid, size_t length) {
    int removed = 0;
    wifi_lock("rmWifiStation", 1);
    for (WifiBss** at = &g_list; *at; at = &(*at)->next) {
        WifiBss* e = *at;
        if (e->bssid && strlen(e->bssid) == length && memcmp(e->bssid, bssid, length) == 0) {
            *at = e->next;
            wifi_bss_free(e);
            --g_wifi_bss_count;
            removed = 1;
            // Needed right after the unlink: with the last entry gone *at is null, and the loop's
            // step would follow it.
            break;
        }
    }
    wifi_unlock("rmWifiStation");
    return removed;
}

int wvlan_get_current_name(const char* reply, size_t length, char* out, size_t size) {
    // The key has to begin a line, so "ssid=" is not found inside "bssid=".
    return text_find_value("ssid=", reply, length, out, size);
}

int wifi_status_p2p_addr(const char* reply, size_t length, char* out, size_t size) {
    return text_find_value("p2p_device_address=", reply, length, out, size);
}

int wifi_status_uuid(const char* reply, size_t length, char* out, size_t size) {
    return text_find_value("uuid=", reply, length, out, size);
}

int wifi_status_wpa_state(const char* reply, size_t length, char* out, size_t size) {
    return text_find_value("wpa_state=", reply, length, out, size);
}

int wvlan_get_level(const char* reply, size_t length, int* level, int* snr, int* noise) {
    *level = *snr = *noise = 0;
    char bssid[WIFI_BSSID_MAX + 1];
    size_t n = text_find_value("bssid=", reply, length < BSSID_SEARCH ? length : BSSID_SEARCH,
                               bssid, sizeof bssid);
    if (n == 0) return 0;
    int found = 0;
    if (!wifi_lock("wvlan_get_level", 1)) return 0;
    for (WifiBss* e = g_list; e; e = e->next) {
        if (e->bssid && strncmp(e->bssid, bssid, n) == 0) {
            *level = e->level;
            *snr = e->snr;
            *noise = e->noise;
            found = 1;
            break;
        }
    }
    wifi_unlock("wvlan_get_level");
    return found;
}

int wvlan_get_manufacturer(char* out, size_t size) {
    int n = snprintf(out, size, "%s / %s", g_wifi_usb_vendor, g_wifi_usb_product);
    if (n < 0) return 0;
    // snprintf returns the untruncated length; a text of 70 in a buffer of 64 is reported as the
    // 63 characters stored.
    return static_cast<size_t>(n) < size ? n : static_cast<int>(size ? size - 1 : 0);
}
