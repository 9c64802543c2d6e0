// The wireless status page (status/wavelan.html) with the list of networks found, and the
// scan request (cgibin/scanwifi) that answers with it. Every text from the supplicant or an
// access point is written escaped.
#include "web/wifi_pages.h"

#include <cstdio>
#include <cstring>

#include "net/interface/interface.h"
#include "net/wifi/wifi.h"
#include "params/params.h"
#include "web/page_frame.h"
#include "web/page_out.h"
#include "web/status_pages.h"

namespace {

// Builds the wireless status page in one pass over a PageOut bound to the connection. One
// supplicant reply, taken at the start, feeds the state and connection rows; after them comes the
// network table, a scan-in-progress heading, or neither on a wired supplicant. A zero
// g_wifi_scan_time marks a pending scan and selects the heading, so it is settled before the
// header is written. The scan request runs its scan first and then answers through the same
// generator.
constexpr int PAGE_CGI_SCANWIFI = 107;
constexpr size_t VALUE_SIZE = 128;

// The supplicant's STATUS reply for the page's life.
struct Status {
    Buffer reply;
    Status() { wifi_status(&reply); }
    ~Status() { buffer_release(&reply); }
    // A reply without data reads as an empty text of length 0, so the readers below get a valid
    // pointer even when the supplicant gave nothing.
    const char* text() const { return reply.data ? reinterpret_cast<const char*>(reply.data) : ""; }
    size_t length() const { return reply.data ? static_cast<size_t>(reply.length) : 0; }
    // The value of a key ("suppPortStatus=") into out.
    const char* value(const char* key, char* out, size_t size) const {
        text_find_value(key, text(), length(), out, size);
        return out;
    }
    // The value one of the supplicant's STATUS readers takes, into out.
    using Reader = int (*)(const char* reply, size_t length, char* out, size_t size);
    // The reader's result is dropped and out goes straight to the page, so this relies on the
    // reader leaving a terminated string there even when it finds nothing.
    const char* value(Reader reader, char* out, size_t size) const {
        reader(text(), length(), out, size);
        return out;
    }
};

// Only the value is escaped. The label goes out as it is, so it has to be a page text or a
// literal, not something received from the network.
void text_row(PageOut& p, const char* label, const char* value) {
    p.out.put("<TR><TD>%s</TD><TD>", label);
    p.escaped(value);
    p.out.text("</TD></TR>\n");
}

void state_rows(PageOut& p, const Status& st) {
    // One buffer serves all the rows: each value must be written out before the next st.value call
    // overwrites it.
    char value[VALUE_SIZE];
    if (g_params.wifi_mode == 1 && g_wifi_state == 1) {
        int level = 0, snr = 0, noise = 0;
        // Without a level reading the quality stays 0 and the picture is wlan000.png; a quality of
        // 75 would give wlan075.png.
        int quality = wvlan_get_level(st.text(), st.length(), &level, &snr, &noise)
                          ? rssi_to_quality(level)
                          : 0;
        p.out.put("<TR><TD>%s</TD><TD> ", page_text_of(TXT_CONNECTION_STATUS));
        p.escaped(st.value(wifi_status_wpa_state, value, sizeof value));
        p.out.put(" &nbsp; <img src=\"/wlan%03d.png\" border=0></TD></TR>\n", quality);
        const uint8_t* b = g_wifi_connected_bssid;
        p.out.put("<TR><TD>%s (AP) </TD><TD>", page_text_of(TXT_CURRENT_NETWORK_NAME));
        // The name is written between two put calls because put's %s does not escape, and an
        // access point chooses its own name.
        p.escaped(st.value(wvlan_get_current_name, value, sizeof value));
        p.out.put(" (%02x:%02x:%02x:%02x:%02x:%02x) </TD></TR>\n", b[0], b[1], b[2], b[3], b[4],
                  b[5]);
        text_row(p, page_text_of(TXT_P2P_ADDRESS),
                 st.value(wifi_status_p2p_addr, value, sizeof value));
    } else {
        text_row(p, page_text_of(TXT_CONNECTION_STATUS),
                 st.value(wifi_status_wpa_state, value, sizeof value));
    }
    text_row(p, page_text_of(TXT_UUID), st.value(wifi_status_uuid, value, sizeof value));
    if (supplicant_wired()) {
        text_row(p, "IEEE 802.1X", st.value("suppPortStatus=", value, sizeof value));
        text_row(p, "EAP", st.value("EAP state=", value, sizeof value));
    }
    // Tested outside both branches above, so the warning can appear on wired and wireless
    // connections alike.
    if (g_wifi_server_unverified)
        p.out.text("<TR><TD COLSPAN=2><B>Warning: the authentication server is not verified (no "
                   "CA certificate installed)</B></TD></TR>\n");
}

// Adds the last rows and closes the table that get_status_wavelan opened, so it has to run after
// state_rows.
void connection_rows(PageOut& p, const Status& st) {
    if (wifi_recorded_state() == WIFI_CONNECTED) {
        int level = 0, snr = 0, noise = 0;
        // The result is not needed here: with no reading the row shows the zeros set above.
        wvlan_get_level(st.text(), st.length(), &level, &snr, &noise);
        p.out.put("<TR><TD>%s / SNR / ", page_text_of(TXT_LEVEL));
        p.out.put("%s</TD><TD> %d / %d / %d</TD></TR>\n", page_text_of(TXT_NOISE), level, snr,
                  noise);
        // The first connection is not a reconnection, hence the minus one: 1 connection shows 0, 4
        // show 3.
        p.out.put("<TR><TD>%s / ", page_text_of(TXT_ROAMING));
        p.out.put("%s</TD><TD> %s / %d</TD></TR>\n", page_text_of(TXT_RECONNECTIONS),
                  g_params.wifi_roaming ? "on" : "off", g_wifi_connections - 1);
    }
    p.out.put("<TR><TD>%s</TD><TD>%s</TD></TR>\n", page_text_of(TXT_WPS),
              g_wps_running ? "on" : "off");
    char maker[64];
    wvlan_get_manufacturer(maker, sizeof maker);
    text_row(p, page_text_of(TXT_MANUFACTURER), maker);
    p.out.text("</tbody></TABLE>\n<HR>");
}

// Writes one table row. The number is the entry's place in the list and also the value its button
// submits as "preset", so it has meaning only against the same list order.
void network_row(PageOut& p, const WifiBss* e, int number) {
    const char* flags = e->flags ? e->flags : "";
    const char* mode = "Infrastructure";
    // Used as a format by two branches: %d takes the row number, %s the tooltip.
    const char* preset =
        "<tr><td><input type=\"submit\" value=\"%d\" name=\"preset\" title=\"%s\"></td>";
    // P2P is tested first, so an entry with both flags counts as SoftAP and keeps its button. An
    // IBSS entry gets a plain number and cannot be picked as a preset.
    if (strstr(flags, "[P2P]")) {
        mode = "SoftAP ";
        p.out.put(preset, number, "Copy these values into the wireless configuration page");
    } else if (strstr(flags, "[IBSS]")) {
        mode = "AdHoc ";
        p.out.put("<tr><td style=\"text-align:center;font-size:small;color:darkgrey \"> %d </td>",
                  number);
    } else {
        p.out.put(preset, number, "Copy these values into the wireless configuration page");
    }
    p.out.put("<td align=\"center\" title=\"%d / %d /%d\"><img src=\"/wlan%03d.png\" border=0><td>",
              e->level, e->snr, e->noise, rssi_to_quality(e->level));
    // Only a null name becomes the "unknown" text; an empty one leaves the cell blank.
    if (e->ssid)
        p.escaped(e->ssid);
    else
        p.out.text(page_text_of(TXT_UNKNOWN_LOWER));
    p.out.text("<td>");
    p.escaped(flags);
    // Channel is padded to two places: a SoftAP on channel 6 at 2437 reads "SoftAP [ 6/2437]".
    p.out.put("<td>%s[%2d/%d]</tr>\n", mode, e->channel, e->freq);
}

void network_list(PageOut& p) {
    // The URL is written in place: page_url writes only into the connection's output area.
    p.out.text("<FORM ACTION=\"");
    // page_url writes at the end of the output and returns its length; without adding it, the next
    // text would overwrite the URL.
    p.out.length += page_url(p.c, p.end(), PAGE_CONFIG_WAVLAN, p.language());
    p.out.text("\" METHOD=GET>\n");
    p.out.text(
        "<BR><table border=\"0\" cellpadding=\"2\" width=\"95%\"><tbody valign=\"center\">\n");
    p.out.text("<tr><th width=\"10\"></th><th width=\"20\"></th><th></th><th width=\"300\"></th>"
               "<th width=\"250\"></th></tr>");
    p.out.put("<tr align=\"left\"><th  colspan=\"4\">%s</tr>\n", page_text_of(TXT_NETWORK_LIST));
    p.out.put("<tr align=\"left\"><th>%s", page_text_of(TXT_NUMBER));
    p.out.put("<th>%s", page_text_of(TXT_LEVEL));
    p.out.put("<th>%s", page_text_of(TXT_NETWORK_NAME_SSID));
    p.out.put("<th>%s", page_text_of(TXT_ENCRYPTION));
    p.out.put("<th>%s</tr>\n", page_text_of(TXT_MODE_CHANNEL_FREQ));
    // The lock is held for the whole walk, since the rows read the entries and their strings in
    // place. If it is not obtained, the table keeps its headings but has no rows.
    if (wifi_lock("get_status_wavelan", 1)) {
        int number = 1;
        for (const WifiBss* e = wifi_bss_list(); e; e = e->next)
            network_row(p, e, number++);
        wifi_unlock("get_status_wavelan");
    }
    p.out.text("</tbody></TABLE>\n</FORM>\n");
}

} // namespace

int get_status_wavelan(HttpConnection& c) {
    Status st;
    bool scan = wifi_scan_stale() && !supplicant_wired();
    // Kept because the next line clears the time; wifi_scan_after receives it at the end.
    Ticks previous = g_wifi_scan_time;
    if (scan) g_wifi_scan_time = 0; // another page started now starts no second scan
    PageOut p(c);
    // Reads the time after it may have been cleared, so a page that meets another request's
    // pending scan gets the same header as the one that started it.
    p.header(g_wifi_scan_time == 0 ? PAGE_STATUS_WAVELAN : PAGE_NOT_FOUND);
    p.heading(page_text_of(TXT_STATUS), page_text_of(TXT_WIRELESS));
    p.out.text("<table border=\"0\" cellpadding=\"2\"><tbody valign=\"bottom\">\n\n");
    const int widths[] = {300, 0};
    p.width_row(widths);
    state_rows(p, st);
    connection_rows(p, st);
    if (supplicant_wired()) {
        // Wired 802.1X: no networks to list.
    } else if (g_wifi_scan_time != 0) {
        network_list(p);
    } else {
        // The UI text holds the count's "%d"; it is no format of ours.
        const char* text = page_text_of(TXT_WIFI_SCAN_IN_PROGRESS);
        // Splits the text around its "%d": "Found %d networks" with 12 entries gives "Found ",
        // then "12 networks", the +2 skipping the two characters of the mark. A text without the
        // mark is written whole, with no count.
        const char* count = strstr(text, "%d");
        p.out.text("<H2> ");
        p.out.text_n(text, count ? static_cast<size_t>(count - text) : strlen(text));
        if (count) p.out.put("%d%s", g_wifi_bss_count, count + 2);
        p.out.text("</H2> ");
    }
    p.out.text("<HR>");
    p.out.length += reload_button(c, p.end());
    // The length is taken before the scan starts and returned unchanged.
    int length = p.footer();
    if (scan) wifi_scan_after(previous); // after the answer: the page must not wait for it
    return length;
}

// Scans within the request when the results are stale, so the caller waits for it. The page then
// judges staleness afresh and lists the networks if the scan left a non-zero time.
int scanwifi_page(HttpConnection& c) {
    if (wifi_scan_stale()) wifi_scan();
    return get_status_wavelan(c);
}

void wifi_pages_register() {
    page_generator_register(PAGE_STATUS_WAVELAN, PAGE_STATUS_WAVELAN, get_status_wavelan);
    page_generator_register(PAGE_CGI_SCANWIFI, PAGE_CGI_SCANWIFI, scanwifi_page);
    page_generator_register(PAGE_CONFIG_WAVLAN, PAGE_CONFIG_WAVLAN, get_config_wavelan);
    page_generator_register(PAGE_AUTHENTICATE, PAGE_AUTHENTICATE, authenticate_page);
}
