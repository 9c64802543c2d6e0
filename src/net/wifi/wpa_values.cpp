// Values of SET_NETWORK lines: texts from the parameters and from WPS credentials go to the
// supplicant quoted or in hexadecimal, so that no byte of them can end the value or add a
// line; and the Wi-Fi Direct group owner's SSID and passphrase.
#include "net/wifi/wifi.h"

#include <cstdio>
#include <cstring>
#include <sys/random.h>

namespace {

constexpr size_t P2P_SSID_NAME_ROOM = 25;

bool printable(unsigned char c) {
    return c >= 0x20 && c < 0x7F;
}

bool all_printable(const char* text) {
    for (const char* p = text; *p; ++p)
        if (!printable(static_cast<unsigned char>(*p))) return false;
    return true;
}

bool all_hex(const char* text) {
    if (!*text) return false;
    for (const char* p = text; *p; ++p)
        if (!strchr("0123456789abcdefABCDEF", *p)) return false;
    return true;
}

bool quoted(const char* text, char* out, size_t out_size) {
    int n = snprintf(out, out_size, "\"%s\"", text);
    return n >= 0 && static_cast<size_t>(n) < out_size;
}

bool as_is(const char* text, char* out, size_t out_size) {
    int n = snprintf(out, out_size, "%s", text);
    return n >= 0 && static_cast<size_t>(n) < out_size;
}

} // namespace

// The supplicant reads a quoted value up to its last quote, so quotes inside are kept; bytes
// outside printable ASCII (line ends among them) go as hexadecimal digits instead.
bool wpa_value(const char* text, char* out, size_t out_size) {
    if (all_printable(text)) return quoted(text, out, out_size);
    size_t n = strlen(text);
    if (2 * n + 1 > out_size) return false;
    for (size_t i = 0; i < n; ++i)
        snprintf(out + 2 * i, 3, "%02x", static_cast<unsigned char>(text[i]));
    out[2 * n] = '\0';
    return true;
}

bool wpa_wep_value(const char* key, char* out, size_t out_size) {
    if ((key[0] == '0') && (key[1] == 'x' || key[1] == 'X') && all_hex(key + 2))
        return as_is(key + 2, out, out_size);
    return wpa_value(key, out, out_size);
}

bool wpa_psk_value(const char* key, char* out, size_t out_size) {
    size_t n = strlen(key);
    if (n == 64 && all_hex(key)) return as_is(key, out, out_size);
    if (n < 8 || n > 63 || !all_printable(key)) return false;
    return quoted(key, out, out_size);
}

bool wpa_plain_line(const char* text) {
    for (const char* p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
    return true;
}

size_t wifi_strip_controls(char* text, bool keep_lines) {
    char* to = text;
    for (const char* from = text; *from; ++from) {
        unsigned char c = static_cast<unsigned char>(*from);
        if ((c >= 0x20 && c != 0x7F) || (keep_lines && c == '\n')) *to++ = *from;
    }
    *to = '\0';
    return static_cast<size_t>(to - text);
}

void p2p_go_ssid(const char* device_name, const char* postfix, char* out, size_t out_size) {
    size_t post = strlen(postfix);
    size_t room = post < P2P_SSID_NAME_ROOM ? P2P_SSID_NAME_ROOM - post : 0;
    snprintf(out, out_size, "DIRECT-%.*s%s", static_cast<int>(room), device_name, postfix);
}

// Eight characters from the kernel's random source (never from the device address, which
// every neighbour can read); false when the source fails.
bool p2p_go_passphrase(char out[9]) {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    constexpr unsigned count = sizeof alphabet - 1;
    size_t made = 0;
    while (made < 8) {
        unsigned char bytes[16];
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
        for (unsigned char b : bytes) {
            if (made == 8) break;
            if (b >= 256 - 256 % count) continue; // no bias toward the first characters
            out[made++] = alphabet[b % count];
        }
    }
    out[8] = '\0';
    return true;
}
