// Link status texts and the MII register section of the status pages.
#include "net/interface/interface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/text_out.h"
#include "kernel/line_end.h"

namespace {

// The wired link's speed and duplex text, read again after a link change and at most a second
// after the last reading: the status pages ask for it with every request.
constexpr Ticks LINK_TEXT_LIFE = TICKS_PER_SECOND;
// The cached text with the time and the link change it belongs to; valid stays false until the
// first reading, so the zero stamps never pass as fresh.
struct LinkText {
    char text[96] = {};
    Ticks read_at = 0;
    Ticks link_change = 0;
    bool valid = false;
};
LinkText g_link_text;

const char* wired_link_text() {
    LinkText& t = g_link_text;
    Ticks now = clock_ticks();
    // A clock value earlier than read_at forces a new reading, so a clock that went back cannot
    // keep an old text alive.
    if (t.valid && t.link_change == g_last_link_change && now - t.read_at < LINK_TEXT_LIFE &&
        now >= t.read_at)
        return t.text;
    char speed[40], duplex[40];
    read_sys_text(speed, "/sys/class/net/eth0/speed");
    read_sys_text(duplex, "/sys/class/net/eth0/duplex");
    // Speed 1000 and duplex full give "1000Mbit full duplex"; when the speed file cannot be read
    // its text is empty and atoi turns it into 0.
    snprintf(t.text, sizeof t.text, "%dMbit %s duplex", atoi(speed), duplex);
    t.read_at = now;
    t.link_change = g_last_link_change;
    t.valid = true;
    return t.text;
}

const char* line_end() {
    return text_line_end();
}

} // namespace

// The buffer must hold at least 33 bytes, as up to 32 are read and a terminator follows. Returns
// the length up to the first newline, so "1000\n" gives 4; a failed open, a failed read or an
// empty file gives 0 and an empty string.
int read_sys_text(char* buffer, const char* path) {
    buffer[0] = '\0';
    int fd = open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return 0;
    ssize_t n = read(fd, buffer, 32);
    close(fd);
    if (n <= 0) return 0;
    buffer[n] = '\0';
    if (char* nl = strchr(buffer, '\n')) *nl = '\0';
    return static_cast<int>(strlen(buffer));
}

// The wired text is used unless g_wifi_state is 1. Then the first Wi-Fi part with a link_text
// entry answers; without one the result is 0.
int net_linkStr(char* buffer, size_t capacity, int html) {
    if (capacity) buffer[0] = '\0';
    if (g_wifi_state != 1) return text_append(buffer, capacity, 0, "%s", wired_link_text());
    const WifiPart* part = net_wifi_parts().first_with(&WifiPart::link_text);
    return part ? part->link_text(buffer, capacity, html) : 0;
}

int wlan_stats_section(char* buffer, size_t capacity, int html) {
    if (capacity) buffer[0] = '\0';
    // Also without Wi-Fi: the section then shows wired IEEE 802.1X when it runs.
    const WifiPart* part = net_wifi_parts().first_with(&WifiPart::stats);
    return part ? part->stats(buffer, capacity, html) : 0;
}

// Prints the registers held in g_netif.mii without reading the PHY, so they are as old as the last
// mii_link_mode call. Mode 2 gives an HTML table followed by the link status; other modes give
// plain text without the status.
int mii_register_section(char* buffer, size_t capacity, int mode) {
    const uint16_t* r = g_netif.mii;
    const char* nl = line_end();
    int n = 0;
    if (capacity) buffer[0] = '\0';
    if (mode != 2) {
        n = text_append(buffer, capacity, n, "%sMII controller register%s", nl, nl);
        n = text_append(buffer, capacity, n,
                        "  [00]:0x%04x [01]:0x%04x [02]:0x%04x [03]:0x%04x [04]:0x%04x%s", r[0],
                        r[1], r[2], r[3], r[4], nl);
        n = text_append(buffer, capacity, n,
                        "  [05]:0x%04x [06]:0x%04x [16]:0x%04x [17]:0x%04x [18]:0x%04x%s", r[5],
                        r[6], r[16], r[17], r[18], nl);
        return text_append(buffer, capacity, n, "%s%s", nl, nl);
    }
    n = text_append(buffer, capacity, n, "<HR><H3>MII controller register</H3>%s%s", nl,
                    "<TABLE><tbody>\n");
    n = text_append(buffer, capacity, n, "<TR>");
    for (int i = 0; i < 5; ++i)
        n = text_append(buffer, capacity, n, "<TH width=\"120\">");
    n = text_append(buffer, capacity, n, "\n");
    n = text_append(buffer, capacity, n,
                    "<TR><TD>Mii[00]:0x%04x<TD>Mii[01]:0x%04x<TD>Mii[02]:0x%04x<TD>Mii[03]:0x%04x"
                    "<TD>Mii[04]:0x%04x%s",
                    r[0], r[1], r[2], r[3], r[4], nl);
    n = text_append(buffer, capacity, n,
                    "<TR><TD>Mii[05]:0x%04x<TD>Mii[06]:0x%04x<TD>Mii[16]:0x%04x<TD>Mii[17]:0x%04x"
                    "<TD>Mii[18]:0x%04x%s",
                    r[5], r[6], r[16], r[17], r[18], nl);
    n = text_append(buffer, capacity, n, "</tbody></TABLE>\n<p>Link status: ");
    // capacity - n is unsigned and would wrap if n passed capacity, so the status is added only
    // while a character and its terminator still fit.
    if (static_cast<size_t>(n) + 1 < capacity) n += net_linkStr(buffer + n, capacity - n, 0);
    return n;
}
