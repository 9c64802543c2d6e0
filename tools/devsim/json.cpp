/*
 * Turns raw bytes and text into JSON values for log lines and state replies, and reads hex text
 * back into bytes.
 */
#include "json.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string json_string(std::string_view text) {
    std::string out = "\"";
    // The unsigned loop variable keeps bytes from 0x80 up positive; each becomes its own
    // four-digit escape, so the output is plain ASCII.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

std::string json_hex(std::string_view bytes) {
    std::string out = "\"";
    char hex[3];
    for (unsigned char c : bytes) {
        snprintf(hex, sizeof hex, "%02x", c);
        out += hex;
    }
    return out + "\"";
}

std::string json_arg(std::string_view bytes) {
    // The size alone picks the form, and 8 is tested before the multiples of 4: eight bytes print
    // as one number, twelve as an array of three words. Empty input gives an empty hex string.
    if (bytes.size() == 4) {
        int32_t v;
        memcpy(&v, bytes.data(), 4);
        return std::to_string(v);
    }
    if (bytes.size() == 8) {
        int64_t v;
        memcpy(&v, bytes.data(), 8);
        return std::to_string(v);
    }
    if (!bytes.empty() && bytes.size() % 4 == 0) {
        std::string out = "[";
        for (size_t i = 0; i < bytes.size(); i += 4) {
            uint32_t w;
            memcpy(&w, bytes.data() + i, 4);
            out += (i ? "," : "") + std::to_string(w);
        }
        return out + "]";
    }
    return json_hex(bytes);
}

// Appends to *out without clearing it: "0a1b" adds the bytes 0x0a and 0x1b.
bool hex_decode(const std::string& text, std::string* out) {
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end = nullptr;
        long v = strtol(pair, &end, 16);
        if (*end) return false;
        out->push_back(char(v));
    }
    return true;
}
