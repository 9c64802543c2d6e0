// The wireless block of the status and service pages.
#include "pages/pages.h"

#include <cstring>
#include <memory>
#include <new>

#include "pages/pages_internal.h"
#include "params/params.h"
#include "ui/ui.h"

namespace {

// One byte is kept for the terminator, so at most 2047 bytes of a reply are used.
constexpr size_t STATUS_REPLY_SIZE = 2048;
constexpr int VALUE_MAX = 128; // characters of a supplicant or adapter value shown
constexpr int WIFI_CONNECTED = 3;

// The supplicant's STATUS reply, fetched once; empty without a supplicant.
class StatusReply {
  public:
    // A failed allocation leaves text_ null, and value() then finds no key; without a status
    // function the text is empty, with the same result.
    StatusReply() : text_(new (std::nothrow) char[STATUS_REPLY_SIZE]) {
        if (!text_) return;
        text_[0] = '\0';
        if (!wifi_page_source().status) return;
        int n = wifi_page_source().status(text_.get(), STATUS_REPLY_SIZE);
        // The length becomes an index for the terminator, so it is brought into the buffer first:
        // -1 becomes 0, and 3000 becomes 2047.
        if (n < 0) n = 0;
        if (static_cast<size_t>(n) >= STATUS_REPLY_SIZE) n = STATUS_REPLY_SIZE - 1;
        text_[n] = '\0';
    }
    // The value of "key=value" on a line of its own; length 0 when the key is absent.
    const char* value(const char* key, int* length) const {
        *length = 0;
        if (!text_) return "";
        size_t key_length = strlen(key);
        // Goes line by line, so a key counts only at the start of a line. For "ssid" and the line
        // "ssid=home", the line is longer than 4, its byte 4 is the equals sign, and the value is
        // "home" with length 4. The empty line between a CR and its LF fails the length test.
        for (const char* line = text_.get(); *line;) {
            const char* end = line + strcspn(line, "\r\n");
            if (static_cast<size_t>(end - line) > key_length && !strncmp(line, key, key_length) &&
                line[key_length] == '=') {
                // Points into the reply and is not terminated at the end of the value: callers
                // must go by the length and keep the StatusReply alive.
                const char* v = line + key_length + 1;
                *length = static_cast<int>(end - v);
                return v;
            }
            // At the terminator the pointer stays where it is, which ends the loop instead of
            // stepping past the text.
            line = *end ? end + 1 : end;
        }
        return "";
    }

  private:
    std::unique_ptr<char[]> text_;
};

// The precision both cuts the value to VALUE_MAX and stops it at its own line's end, since the
// rest of the reply follows directly.
void reply_line(TextOut& out, const char* label, const StatusReply& reply, const char* key,
                const char* le) {
    int length = 0;
    const char* v = reply.value(key, &length);
    value_label(out, LAYOUT_WIDE, label);
    out.put("%.*s%s", length < VALUE_MAX ? length : VALUE_MAX, v, le);
}

void text_line(TextOut& out, const char* label, const char* value, const char* le) {
    value_label(out, LAYOUT_WIDE, label);
    out.put("%.*s%s", VALUE_MAX, value ? value : "", le);
}

// Without a level function, or when it returns false, the label still gets its line, with no
// value.
void level_line(TextOut& out, const char* le) {
    int level = 0, noise = 0, snr = 0;
    value_label(out, LAYOUT_WIDE, ui_label(TXT_LEVEL));
    const WifiPageSource& wifi = wifi_page_source();
    if (wifi.level && wifi.level(&level, &noise, &snr)) out.put("%d (%d,%d)", level, noise, snr);
    out.text(le);
}

} // namespace

void wifi_block_into(TextOut& out, int extended) {
    const char* le = text_line_end();
    out.text("Wireless");
    out.text(le);
    const WifiPageSource& wifi = wifi_page_source();
    // Both reply lines below read this one copy, so mode and network name belong to the same
    // moment.
    StatusReply reply;
    reply_line(out, ui_label(TXT_MODE), reply, "wpa_state", le);
    reply_line(out, ui_text(TXT_NETWORK_NAME, UI_TEXT_UTF8, -1), reply, "ssid", le);
    const char* network = wifi.network_name ? wifi.network_name() : "";
    text_line(out, ui_label(TXT_CURRENT_NETWORK_NAME), network, le);
    value_label(out, LAYOUT_WIDE, ui_label(TXT_ENCRYPTION));
    out.text(on_off(g_params.wifi_encrypt)); // after the label: both use the conversion buffer
    out.text(le);
    // A source without a recorded state counts as 0, which is not WIFI_CONNECTED, so the level
    // line is left out.
    int state = wifi.recorded_state ? wifi.recorded_state() : 0;
    if (state == WIFI_CONNECTED) level_line(out, le);
    if (extended) {
        text_line(out, "BSSID", "", le);
        const char* adapter = wifi.adapter_text ? wifi.adapter_text() : "";
        text_line(out, ui_label(TXT_MANUFACTURER), adapter, le);
    }
    out.text(le);
}

int status_wifi_text(char* buffer, size_t capacity, int extended) {
    TextOut out(buffer, bounded(capacity, WIFI_TEXT_LIMIT));
    wifi_block_into(out, extended);
    return static_cast<int>(out.length);
}
