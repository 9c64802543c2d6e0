// Fuzzes the readers of the supplicant's texts: a BSS reply into a scan entry (and that entry
// written as statistics, HTML and text, with its element dump and RSN decoding), the STATUS
// value reader, the event table with its BSSID readers and the WPS credential attributes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/text_out.h"
#include "net/wifi/wifi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy: a read past the input is a read past the allocation.
    std::vector<char> text(data, data + size);
    const char* t = text.data();

    WifiBss* e = wifi_bss_new();
    wifi_bss_parse(e, t, size);
    std::vector<char> out(4096);
    for (bool html : {true, false}) {
        TextOut to(out.data(), out.size());
        wifi_stats_entry(to, e, 1, html);
    }
    if (e->ie && e->ie_length >= 2) {
        TextOut to(out.data(), out.size());
        wifi_rsn_decode(e->ie, static_cast<size_t>(e->ie_length) - 2, to);
    }
    wifi_bss_free(e);

    char value[64];
    for (const char* key : {"ssid=", "bssid=", "wpa_state=", "uuid="})
        text_find_value(key, t, size, value, sizeof value);

    const char* rest;
    size_t n;
    int event = wifi_event_match(t, size, &rest, &n);
    const char* bssid;
    size_t bssid_length;
    wifi_event_bss(rest, n, &bssid, &bssid_length);
    uint8_t mac[6];
    wifi_connected_bssid(rest, n, mac);
    WpsCredential cred;
    if (event == WEV_WPS_CRED || event == WEV_COUNT) {
        if (wps_cred_parse(rest, n, &cred)) wps_cred_encrypt(cred);
    }
    return 0;
}
