// Readers of the supplicant's events: the event table's prefixes, the BSSID of BSS and
// connection events and the WPS credential attributes.
#include "net/wifi/wifi.h"

#include <cstdio>
#include <cstring>

namespace {

// The order has to follow the WEV_ values, as wifi_event_match() returns the index found. An entry
// missing at the end would be a null pointer there and break its strlen().
constexpr const char* PREFIXES[WEV_COUNT] = {
    "<3>CTRL-EVENT-BSS-REMOVED",
    "<3>CTRL-EVENT-BSS-ADDED",
    "<3>CTRL-EVENT-SCAN-RESULTS",
    "<3>CTRL-EVENT-CONNECTED",
    "<3>WPS-TIMEOUT",
    "<3>CTRL-EVENT-DISCONNECTED",
    "<3>WPS-CRED-RECEIVED",
    "<3>AP-STA-CONNECTED",
    "<3>P2P-GROUP-STARTED",
    "<3>WPS-OVERLAP-DETECTED PBC session overlap",
};

constexpr size_t BSS_TEXT_MIN = 20;           // shorter event texts are ignored
constexpr size_t CONNECTED_BSSID_OFFSET = 17; // past " - Connection to "

// WPS attribute types of a credential.
constexpr uint16_t ATTR_AUTH_TYPE = 0x1003;
constexpr uint16_t ATTR_ENCR_TYPE = 0x100F;
constexpr uint16_t ATTR_MAC_ADDR = 0x1020;
constexpr uint16_t ATTR_NETWORK_KEY = 0x1027;
constexpr uint16_t ATTR_NETWORK_KEY_INDEX = 0x1028;
constexpr uint16_t ATTR_SSID = 0x1045;
constexpr uint16_t ATTR_CREDENTIAL = 0x100E;
// Limits the decoded bytes, so a credential event may carry up to 2048 hexadecimal digits.
constexpr size_t CRED_ATTR_MAX = 1024; // bytes of attributes read

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// WPS numbers come high byte first: 0x10 0x45 reads as 0x1045, the SSID attribute.
uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Applies the attributes of bytes[0..n); a Credential attribute is entered.
void apply_attributes(const uint8_t* bytes, size_t n, WpsCredential* c, bool* any) {
    for (size_t at = 0; at + 4 <= n;) {
        uint16_t type = be16(bytes + at), len = be16(bytes + at + 2);
        const uint8_t* v = bytes + at + 4;
        // The loop condition guarantees at + 4 <= n, so this subtraction cannot wrap.
        if (len > n - at - 4) return; // a length beyond what arrived ends the reading
        switch (type) {
        case ATTR_CREDENTIAL:
            // The nested run fills the same credential. It is at least 4 bytes shorter than its
            // surroundings, which bounds the recursion.
            apply_attributes(v, len, c, any);
            break;
        case ATTR_SSID:
            // An SSID too long for the field is passed over, not cut, since a shortened one would
            // name another network. Only a stored SSID sets *any, so wps_cred_parse() refuses a
            // credential without one.
            if (len <= sizeof c->ssid) {
                memcpy(c->ssid, v, len);
                c->ssid_length = static_cast<uint8_t>(len);
                *any = true;
            }
            break;
        case ATTR_AUTH_TYPE:
            if (len == 2) c->auth_type = be16(v);
            break;
        case ATTR_ENCR_TYPE:
            if (len == 2) c->encr_type = be16(v);
            break;
        case ATTR_NETWORK_KEY_INDEX:
            if (len == 1) c->key_index = v[0];
            break;
        case ATTR_NETWORK_KEY:
            // The key is likewise taken whole or not at all.
            if (len <= sizeof c->key) {
                memcpy(c->key, v, len);
                c->key_length = static_cast<uint8_t>(len);
            }
            break;
        case ATTR_MAC_ADDR:
            if (len == 6) memcpy(c->mac, v, 6);
            break;
        default:
            break;
        }
        at += 4 + len;
    }
}

} // namespace

// Returns the index of the first prefix the message starts with, and the text after it; WEV_COUNT
// means no match, with the whole message as the rest. The rest points into the message and is not
// a copy.
int wifi_event_match(const char* message, size_t length, const char** rest, size_t* rest_length) {
    for (int i = 0; i < WEV_COUNT; ++i) {
        size_t n = strlen(PREFIXES[i]);
        if (length >= n && memcmp(message, PREFIXES[i], n) == 0) {
            *rest = message + n;
            *rest_length = length - n;
            return i;
        }
    }
    *rest = message;
    *rest_length = length;
    return WEV_COUNT;
}

bool wifi_event_bss(const char* rest, size_t length, const char** bssid, size_t* bssid_length) {
    *bssid = rest;
    *bssid_length = 0;
    // The shortest useful text is a blank, a one-digit id, a blank and 17 characters of BSSID: 1 +
    // 1 + 1 + 17 = 20.
    if (length < BSS_TEXT_MIN) return false;
    size_t at = 0;
    while (at < length && is_blank(rest[at]))
        ++at;
    while (at < length && !is_blank(rest[at]))
        ++at; // the supplicant's BSS id
    while (at < length && is_blank(rest[at]))
        ++at;
    // For " 12 02:00:00:00:00:01" at is now 4 and the end becomes 21, giving the 17 characters of
    // the address without a terminator.
    size_t end = at;
    while (end < length && !is_blank(rest[end]) && rest[end] != '\n' && rest[end] != '\r')
        ++end;
    if (end == at) return false;
    *bssid = rest + at;
    *bssid_length = end - at;
    return true;
}

bool wifi_connected_bssid(const char* rest, size_t length, uint8_t out[6]) {
    // Cleared first, so an unreadable event leaves zeros and not the address of the connection
    // before.
    memset(out, 0, 6);
    if (length <= CONNECTED_BSSID_OFFSET) return false;
    char text[18];
    size_t n = length - CONNECTED_BSSID_OFFSET;
    // 17 characters of address and the NUL; whatever follows the address in the event is cut off.
    if (n >= sizeof text) n = sizeof text - 1;
    memcpy(text, rest + CONNECTED_BSSID_OFFSET, n);
    text[n] = '\0';
    unsigned b[6];
    // Read into b first, so out never holds half an address.
    if (sscanf(text, "%02x:%02x:%02x:%02x:%02x:%02x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) < 6)
        return false;
    for (int i = 0; i < 6; ++i)
        out[i] = static_cast<uint8_t>(b[i]);
    return true;
}

bool wps_cred_parse(const char* hex, size_t length, WpsCredential* out) {
    *out = WpsCredential{};
    while (length && is_blank(*hex)) {
        ++hex;
        --length;
    }
    // Trailing blanks and line ends go before the parity check, which a single one of them would
    // upset.
    while (length &&
           (hex[length - 1] == '\n' || hex[length - 1] == '\r' || is_blank(hex[length - 1])))
        --length;
    if (length % 2 || length == 0 || length / 2 > CRED_ATTR_MAX) return false;
    uint8_t bytes[CRED_ATTR_MAX];
    size_t n = length / 2;
    if (!wpa_hex_decode(hex, length, bytes)) return false;
    bool any = false;
    apply_attributes(bytes, n, out, &any);
    return any;
}

// Maps the WPS type bits to the encrypt setting. Later tests override earlier ones, so the
// strongest offer wins: auth 0x22 with encr 0xC passes both of the last two tests and gives 8, not
// 7.
int wps_cred_encrypt(const WpsCredential& c) {
    int encrypt = 0;
    uint16_t auth = c.auth_type, encr = c.encr_type;
    if (encr == 0x1) encrypt = 0;
    if ((auth & 0x1) && encr == 0x2) encrypt = 1;
    if ((auth & 0x4) && encr == 0x2) encrypt = 2;
    if ((auth & (0x2 | 0x8)) && (encr & (0x4 | 0x8))) encrypt = 7;
    if ((auth & (0x10 | 0x20)) && (encr & (0x4 | 0x8))) encrypt = 8;
    return encrypt;
}
