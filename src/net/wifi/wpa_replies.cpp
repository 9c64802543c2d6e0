// Readers of the supplicant's replies: STATUS values, BSS entries, channel numbers and the
// RSN element. Every text here came from the air or from the supplicant: each copy is bounded.
#include "net/wifi/wifi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text_out.h"
#include "base/hex_digit.h"

namespace {

// A heap copy of at most max bytes of text (NUL-terminated).
char* bounded_copy(const char* text, size_t length, size_t max) {
    // The cut comes before the allocation, so a long text from the air cannot ask for more than
    // max + 1 bytes. The caller owns the copy.
    if (length > max) length = max;
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy) return nullptr;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

void replace_text(char** field, const char* text, size_t length, size_t max) {
    // The old text goes first, so text must not point into it. If the allocation fails the field
    // is null, which the readers accept.
    free(*field);
    *field = bounded_copy(text, length, max);
}

// A decimal or hexadecimal number of a value that is not NUL-terminated.
long number_of(const char* value, size_t length, int base) {
    char text[24];
    // Keeps 23 characters, ample for these fields; a value without digits gives 0.
    if (length >= sizeof text) length = sizeof text - 1;
    memcpy(text, value, length);
    text[length] = '\0';
    return strtol(text, nullptr, base);
}

bool key_is(const char* key, size_t key_length, const char* name) {
    // Both lengths have to agree, so "id" matches neither "ssid" nor "bssid".
    return strlen(name) == key_length && memcmp(key, name, key_length) == 0;
}

// The IE bytes of an even count of hexadecimal digits; an odd count or a bad digit is ignored.
void parse_ie(WifiBss* e, const char* hex, size_t length) {
    if (length % 2 || length / 2 > WIFI_IE_MAX) return;
    size_t n = length / 2;
    // Two zero bytes more than the data. They are counted in ie_length, and elements() subtracts
    // them again.
    auto* bytes = static_cast<uint8_t*>(calloc(n + 2, 1));
    if (!bytes) return;
    // Decoded into the new block first, so a bad digit leaves the entry's earlier elements as they
    // were.
    if (!wpa_hex_decode(hex, length, bytes)) {
        free(bytes);
        return;
    }
    free(e->ie);
    e->ie = bytes;
    e->ie_length = static_cast<int32_t>(n + 2);
    // The SSID element (id 0) first: its value stands in for a missing "ssid=" line.
    if (!e->ssid && n >= 2 && bytes[0] == 0 && bytes[1] != 0) {
        // The stated length comes from the air and is cut twice: to the bytes present, then to the
        // SSID limit. With n = 12 and a stated 40, 10 bytes are left.
        size_t len = bytes[1];
        if (len > n - 2) len = n - 2;
        if (len > WIFI_SSID_MAX) len = WIFI_SSID_MAX;
        e->ssid = bounded_copy(reinterpret_cast<const char*>(bytes + 2), len, WIFI_SSID_MAX);
    }
}

const char* cipher_name(int type) {
    static const char* const names[] = {
        "Use the group cipher suite (only valid for pairwise ciphers)",
        "WEP-40",
        "TKIP",
        "RESERVED",
        "CCMP",
        "WEP-104"};
    // The type is a byte from the air, so it is checked before it indexes the table.
    return type >= 0 && type <= 5 ? names[type] : "Unexpected";
}

const char* akm_name(int type) {
    if (type == 1) return "802.1X or PMK caching";
    if (type == 2) return "Pre-shared key";
    return "Unexpected";
}

} // namespace

// out needs room for length / 2 bytes; "0a1F" gives 0x0A 0x1F. A bad digit is noticed only when
// reached, so after a false return out may be partly written and is not to be used.
bool wpa_hex_decode(const char* hex, size_t length, uint8_t* out) {
    if (length % 2) return false;
    for (size_t i = 0; i < length / 2; ++i) {
        int hi = hex_digit_value(hex[2 * i]), lo = hex_digit_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// Copies the value of the first line that starts with key and returns its length. A missing key
// and an empty value both give 0 and an empty out. The text needs no terminator, as the search
// stays within length.
int text_find_value(const char* key, const char* text, size_t length, char* out, size_t out_size) {
    if (out_size) out[0] = '\0';
    if (!text || !out_size) return 0;
    size_t key_length = strlen(key);
    const char* end = text + length;
    for (const char* line = text; line < end;) {
        const char* nl = static_cast<const char*>(memchr(line, '\n', end - line));
        const char* line_end = nl ? nl : end;
        size_t line_length = line_end - line;
        if (line_length >= key_length && memcmp(line, key, key_length) == 0) {
            size_t n = line_length - key_length;
            // n is tested first, so an empty value does not look back into the key.
            if (n && line[key_length + n - 1] == '\r') --n;
            // A value too long is cut to leave room for the NUL.
            if (n >= out_size) n = out_size - 1;
            memcpy(out, line + key_length, n);
            out[n] = '\0';
            return static_cast<int>(strlen(out)); // a NUL inside the value ends it
        }
        line = nl ? nl + 1 : end;
    }
    return 0;
}

// Turns a frequency in MHz into its channel number, or 0 when it fits no channel grid. Each band
// counts in steps of 5 from its own base: 2437 gives (2437 - 2407) / 5 = 6, 4920 gives 184 and
// 5180 gives 36.
int wifi_channel(int f) {
    if (f >= 2412 && f <= 2472 && (f - 2407) % 5 == 0) return (f - 2407) / 5;
    // Channel 14 lies off the 5 MHz grid and needs its own case.
    if (f == 2484) return 14;
    if (f >= 4915 && f <= 4980 && f % 5 == 0) return (f - 4000) / 5;
    if (f >= 5035 && f <= 5865 && f % 5 == 0) return (f - 5000) / 5;
    return 0;
}

WifiBss* wifi_bss_new() {
    // The zeroing matters: the parser takes a null bssid or ssid as not yet set, and
    // wifi_bss_free() may then be given an entry that was filled only in part.
    return static_cast<WifiBss*>(calloc(1, sizeof(WifiBss)));
}

// Frees the entry with all its texts. An entry in the list has to be unlinked first, under the
// Wi-Fi lock.
void wifi_bss_free(WifiBss* e) {
    if (!e) return;
    free(e->bssid);
    free(e->flags);
    free(e->ssid);
    free(e->ie);
    free(e);
}

void wifi_bss_parse_line(WifiBss* e, const char* line, size_t length) {
    // Splits at the first '=' only, so "ssid=a=b" keeps "a=b" as its value. A line without one is
    // ignored, as is an unknown key.
    const char* eq = static_cast<const char*>(memchr(line, '=', length));
    if (!eq) return;
    const char* key = line;
    size_t key_length = eq - line;
    const char* v = eq + 1;
    size_t n = length - key_length - 1;
    if (n && v[n - 1] == '\r') --n;
    if (key_is(key, key_length, "bssid")) {
        // The first BSSID stays, unlike the flags and the SSID, where a later line replaces the
        // earlier. Removal and the level lookup find the entry by it.
        if (!e->bssid) e->bssid = bounded_copy(v, n, WIFI_BSSID_MAX);
    } else if (key_is(key, key_length, "id")) {
        e->id = static_cast<int32_t>(number_of(v, n, 10));
    } else if (key_is(key, key_length, "freq")) {
        e->freq = static_cast<int32_t>(number_of(v, n, 10));
        // The channel is derived here, so the two fields cannot disagree.
        e->channel = wifi_channel(e->freq);
    } else if (key_is(key, key_length, "capabilities")) {
        // Read as hexadecimal, with or without a leading 0x: "0x0411" becomes 1041.
        e->capabilities = static_cast<int32_t>(number_of(v, n, 16));
    } else if (key_is(key, key_length, "noise")) {
        e->noise = static_cast<int32_t>(number_of(v, n, 10));
    } else if (key_is(key, key_length, "level")) {
        e->level = static_cast<int32_t>(number_of(v, n, 10));
    } else if (key_is(key, key_length, "snr")) {
        e->snr = static_cast<int32_t>(number_of(v, n, 10));
    } else if (key_is(key, key_length, "flags")) {
        replace_text(&e->flags, v, n, WIFI_FLAGS_MAX);
    } else if (key_is(key, key_length, "ssid")) {
        // Replaces an SSID that parse_ie() took from the elements, so this line wins in either
        // order.
        replace_text(&e->ssid, v, n, WIFI_SSID_MAX);
    } else if (key_is(key, key_length, "ie")) {
        parse_ie(e, v, n);
    }
}

void wifi_bss_parse(WifiBss* e, const char* reply, size_t length) {
    const char* end = reply + length;
    for (const char* line = reply; line < end;) {
        const char* nl = static_cast<const char*>(memchr(line, '\n', end - line));
        const char* line_end = nl ? nl : end;
        wifi_bss_parse_line(e, line, line_end - line);
        // A last line without a line end is parsed too, and the walk then stops at end.
        line = nl ? nl + 1 : end;
    }
}

const char* wifi_ie_name(int id) {
    switch (id) {
    case 0:
        return "Service Set Identity (SSID)";
    case 1:
        return "Supported Rates";
    case 2:
        return "FH Parameter Set";
    case 3:
        return "DS Parameter Set";
    case 4:
        return "CF Parameter Set";
    case 5:
        return "Traffic Indication Map (TIM)";
    case 6:
        return "IBSS Parameter Set";
    case 7:
        return "(802.11d) Country";
    case 8:
        return "(802.11d)Hopping Pattern Parameters";
    case 9:
        return "(802.11d)Hopping Pattern Table";
    case 10:
        return " (802.11d)Request";
    case 16:
        return "Challenge text";
    case 32:
        return "(802.11h)Power Constraint";
    case 33:
        return "(802.11h)Power Capability";
    case 34:
        return " (802.11h)Transmit Power Control (TPC) Request";
    case 35:
        return "(802.11h)TPC Report";
    case 36:
        return "(802.11h)Supported Channels";
    case 37:
        return "(802.11h)Channel Switch Announcement";
    case 38:
        return "(802.11h) Measurement Request";
    case 39:
        return "(802.11h)Measurement Report";
    case 40:
        return "(802.11h) Quiet";
    case 41:
        return "(802.11h)IBSS DFS";
    case 42:
        return "(802.11g)ERP information";
    case 48:
        return "(802.11i)Robust Security Network";
    case 50:
        return "(802.11g)Extended Supported Rates";
    case 221:
        return "[b]Wi-Fi Protected Access";
    default:
        return "unknown";
    }
}

// Reads only within the element: a suite list longer than the element is cut at its end,
// and an element without room for the capability byte ends after the suites.
void wifi_rsn_decode(const uint8_t* b, size_t size, TextOut& out) {
    // The least that can be read: id, length, two version bytes and the four bytes of the group
    // cipher suite, whose last byte is the type.
    if (size < 8) {
        out.text("RSN (short)");
        return;
    }
    out.put("RSN Ver.%d.%d GrpCiphers:%d(%s)", b[2], b[3], b[7], cipher_name(b[7]));
    if (size < 10) return;
    // Counts are sent low byte first: 0x02 0x00 means two suites.
    int pairwise = b[8] | b[9] << 8;
    out.put(" PairCiphers:%d:", pairwise);
    size_t at = 10;
    // The count is a claim from the air, up to 65535; the second condition stops at the element's
    // end. With two suites at runs 10, 14, 18, and the next count is read at 18.
    for (int i = 0; i < pairwise && at + 4 <= size; ++i, at += 4)
        out.put(" %d(%s)", b[at + 3], cipher_name(b[at + 3]));
    // Checked again, since the pairwise list may have used up the element.
    if (at + 2 > size) return;
    int akms = b[at] | b[at + 1] << 8;
    out.put(" AuthSuits:%d:", akms);
    at += 2;
    // Same layout as the pairwise list: three bytes of vendor prefix, then the type that is
    // printed.
    for (int i = 0; i < akms && at + 4 <= size; ++i, at += 4)
        out.put(" %d (%s )", b[at + 3], akm_name(b[at + 3]));
    if (at >= size) return;
    int cap = b[at];
    out.put("\n            Capabilities:%02x(PreAuth:%d NoPair:%d PTKCnt:%d GTKtCnt:%d)", cap,
            cap >> 7 & 1, cap >> 6 & 1, cap >> 4 & 3, cap >> 2 & 3);
}
