// The wireless statistics section of the status pages: the supplicant's status and the scan
// list with every entry's information elements. Texts from the air (SSIDs, flags, element
// bytes, the status reply) are HTML-escaped in the HTML form and stripped of control
// characters in the text form.
#include "net/wifi/wifi.h"

#include <cstring>

#include "base/html_escape.h"
#include "base/html_row.h"
#include "base/text_out.h"
#include "net/interface/interface.h"

namespace {

// Modes 1 and 2 write into a page; every other mode is plain text.
bool page_mode(int mode) {
    return mode == 1 || mode == 2;
}
// With MAX_LOOKS this bounds the page's wait for a scan to 10 * 100 = 1000 ticks.
constexpr int32_t LOOK_TICKS = 100;
constexpr int MAX_LOOKS = 10;   // the results normally end the wait long before
constexpr size_t END_ROOM = 64; // kept for the section's end
constexpr int IE_ROW_BYTES = 32;
constexpr const char* UNVERIFIED =
    "Warning: the authentication server is not verified (no CA certificate installed)";

// Pairs the output with its form for the helpers below. It only refers to the TextOut, which has
// to outlive it.
struct Section {
    TextOut& out;
    bool html;
};

// Outside text: escaped for a page, without control characters (line ends kept when asked)
// for plain text.
void outside(const Section& s, const char* text, size_t length, bool keep_lines = false) {
    // keep_lines plays no part here; the page form leaves the whole text to the escaper.
    if (s.html) {
        html_escape_put(s.out, text, length);
        return;
    }
    for (size_t i = 0; i < length && text[i]; ++i) {
        // Unsigned on purpose: where char is signed, a byte from 0x80 up, as in a UTF-8 SSID,
        // would compare below 0x20 and be dropped.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' && keep_lines)
            s.out.text("\n");
        else if (c >= 0x20 && c != 0x7F)
            s.out.text_n(text + i, 1);
    }
}

// Takes the entry's text fields, which stay null when the reply had no such line; null prints
// nothing.
void outside(const Section& s, const char* text) {
    if (text) outside(s, text, strlen(text));
}

// Starts a scan when none was made, or when the list is as good as empty and the stamp is old. A
// stamp of 0 means one is running already. In g_wifi_state 1 a single entry still counts as empty:
// one entry with an old stamp scans again, two entries do not, whatever their age.
void maybe_scan() {
    Ticks stamp = g_wifi_scan_time;
    if (stamp == -1) {
        wifi_scan();
    } else if (stamp != 0) {
        int fewest = g_wifi_state == 1 ? 1 : 0;
        if (g_wifi_bss_count <= fewest && clock_ticks() - stamp > WIFI_SCAN_STALE_TICKS)
            wifi_scan();
    }
}

void wait_for_results() {
    for (int look = 0; look < MAX_LOOKS && g_wifi_scan_time == 0; ++look) {
        // Without a task there is nothing to put to sleep, so the page goes on with the list as it
        // is.
        if (task_current_id() < 0) return;
        task_wait(0, LOOK_TICKS);
    }
}

void unverified_warning(const Section& s) {
    if (!g_wifi_server_unverified) return;
    s.out.text(s.html ? "<P><B>" : "");
    s.out.text(UNVERIFIED);
    s.out.text(s.html ? "</B></P>\n" : "\n");
}

// Wired IEEE 802.1X: the supplicant's status (port state, EAP state) and the warning.
void wired_section(const Section& s, const Buffer& status) {
    const char* reply = reinterpret_cast<const char*>(status.data);
    // The status buffer has no data when the supplicant could not be asked; the length is then
    // taken as 0.
    size_t length = status.data ? status.length : 0;
    s.out.text(s.html ? "<HR><H3>IEEE 802.1X</H3>\n<PRE>" : "IEEE 802.1X\n");
    outside(s, reply, length, true);
    s.out.text(s.html ? "</PRE>\n" : "\n");
    unverified_warning(s);
}

// Writes everything above the entries. In the page form it leaves the table and a preformatted
// block open, and wvlan_html_stats() closes both after the last entry.
void head(const Section& s, const Buffer& status) {
    char maker[64];
    wvlan_get_manufacturer(maker, sizeof maker);
    const char* reply = reinterpret_cast<const char*>(status.data);
    size_t length = status.data ? status.length : 0;
    if (s.html) {
        s.out.text("<HR><H3>Wireless Network Statistic</H3>\n");
        s.out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
        s.out.fill(s.out.capacity, [](char* at, size_t n) {
            static const int widths[] = {320, 0};
            html_th_row(at, n, widths);
        });
        s.out.text("<TR><TR><TD>----- Hardware -----<TD>\n");
        s.out.text("Vendor/Product IDs <TD>");
        outside(s, maker);
        s.out.text("\n<TR><TR><TD>----- STATUS -----<TD>\n<TR><TD><PRE>");
        outside(s, reply, length);
        s.out.text("</PRE>\n");
        unverified_warning(s);
    } else {
        s.out.text("Wireless Network Statistic\n----- Hardware -----\nVendor/Product IDs ");
        outside(s, maker);
        s.out.text("\n----- STATUS -----\n");
        outside(s, reply, length, true);
        s.out.text("\n");
        unverified_warning(s);
    }
    // A stamp of -1 or 0 is no time, so the age is shown as 0 instead of being computed from it.
    Ticks age = g_wifi_scan_time > 0 ? (clock_ticks() - g_wifi_scan_time) / TICKS_PER_SECOND : 0;
    s.out.put(s.html ? "<TR><TD>----- Site Survey scan done before %lds, cnt:%d -----<TD>"
                     : "----- Site Survey scan done before %lds, cnt:%d -----\n",
              static_cast<long>(age), g_wifi_bss_count);
    if (s.html) s.out.text("<TR><TD><PRE>");
}

void element_bytes(const Section& s, int id, const uint8_t* v, size_t len) {
    // The SSID element is text from the air and goes through the filter; the other elements are
    // printed as hex, which needs none.
    if (id == 0) {
        outside(s, reinterpret_cast<const char*>(v), len);
        return;
    }
    for (size_t i = 0; i < len; ++i) {
        s.out.put("%02X ", v[i]);
        // Breaks the row after each 32 bytes and indents the next one.
        if ((i + 1) % IE_ROW_BYTES == 0) s.out.text("\n            ");
    }
}

void elements(const Section& s, const WifiBss* e) {
    if (!e->ie || e->ie_length < 2) return;
    // parse_ie() counts two spare zero bytes in ie_length; they are no element and are taken off
    // here.
    size_t total = static_cast<size_t>(e->ie_length) - 2;
    for (size_t at = 0; at + 2 <= total;) {
        int id = e->ie[at];
        size_t len = e->ie[at + 1];
        if (len > total - at - 2) len = total - at - 2; // a length beyond the bytes is cut
        // Prints the length the element states, so a cut element shows a larger number than the
        // bytes that follow it.
        s.out.put("\nIE:[%02X|%3d] ", id, e->ie[at + 1]);
        element_bytes(s, id, e->ie + at + 2, len);
        size_t next = at + 2 + len;
        if (next + 2 <= total) {
            s.out.put("   (%s)", wifi_ie_name(id));
            if (id == 48) {
                s.out.text("\n            ");
                // Passed from the id byte on, as the decoder counts its offsets from there. len is
                // already cut, so len + 2 stays within the stored bytes.
                wifi_rsn_decode(e->ie + at, len + 2, s.out);
            }
        }
        at = next;
    }
}

} // namespace

// The caller holds the Wi-Fi lock when e is in the list, because its strings are freed together
// with the entry.
void wifi_stats_entry(TextOut& to, const WifiBss* e, int number, bool html) {
    Section s{to, html};
    s.out.put("-- No.:%2d Id.:%3d --------------\n", number, e->id);
    s.out.text("BSSID/SSID:      ");
    outside(s, e->bssid);
    s.out.text("/");
    outside(s, e->ssid);
    s.out.put("\nChan/Freq:       %d/%d\n", e->channel, e->freq);
    s.out.put("Capabilities:    %#x\n", e->capabilities);
    s.out.put("Level/SNR/Noise: %d/%d/%d\n", e->level, e->snr, e->noise);
    s.out.text("Flags:           ");
    outside(s, e->flags);
    elements(s, e);
    s.out.text("\n\n");
}

int wvlan_html_stats(char* buffer, size_t capacity, int mode) {
    if (capacity) buffer[0] = '\0';
    if (capacity < END_ROOM + 2 || !supplicant_pid()) return 0;
    Buffer status;
    // Status, scan request and wait all come before the lock: each can take time, and the monitor
    // needs the lock to add the entries being waited for.
    wifi_status(&status);
    TextOut out(buffer, capacity - END_ROOM); // the entries never take the end's room
    Section s{out, page_mode(mode)};
    if (supplicant_wired()) {
        wired_section(s, status);
        buffer_release(&status);
        return static_cast<int>(out.length);
    }
    maybe_scan();
    wait_for_results();
    head(s, status);
    buffer_release(&status);
    // If the lock is not obtained the entries are left out, but the section is still closed
    // properly.
    if (wifi_lock("wvlan_html_stats", 1)) {
        int number = 1;
        for (const WifiBss* e = wifi_bss_list(); e; e = e->next, ++number) {
            // Stops once the room is used up, so a long list is not formatted for nothing while
            // the lock is held.
            if (out.length + 1 >= out.capacity) break;
            wifi_stats_entry(out, e, number, s.html);
        }
        wifi_unlock("wvlan_html_stats");
    }
    // Gives back the 64 bytes held from the entries. The closing tags need 24, so they fit even
    // when the list filled its share.
    out.capacity = capacity;
    if (s.html) out.text("</PRE>\n</tbody></TABLE>\n");
    return static_cast<int>(out.length);
}
