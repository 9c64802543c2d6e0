/*
 * Recognizes fixed status records among a host's transfers and builds the matching replies from a
 * state set by a test. take compares each transfer with the four constant records and counts those
 * it accepts, while command changes the state and switches that later replies use. Both reply
 * forms share status_text, so they report the same state. The responder starts disabled, and then
 * take claims nothing.
 */
#include "epson_responder.h"

#include <cstdio>
#include <cstdlib>

namespace {

const std::string kEsc = "\x1b";
// Built with explicit lengths because the records contain zero bytes. The constants use one
// another, so their order here matters.
const std::string kBdcHead = kEsc + "(R" + std::string("\x08\x00\x00", 3) + "REMOTE1";
const std::string kBdcStart = kBdcHead + "ST" + std::string("\x02\x00\x00\x01", 4) + "SM" +
                              std::string("\x02\x00\x00\x02", 4) + kEsc + std::string(3, '\0');
const std::string kBdcStop =
    kBdcHead + "ST" + std::string("\x02\x00\x00\x00", 4) + kEsc + std::string(3, '\0');
const std::string kEjlStart = kEsc + "\x01@EJL REQUEST STATUS = 2 \r\n";
const std::string kEjlStop = kEsc + "\x01@EJL REQUEST STATUS = 0 \r\n";
constexpr size_t OVERSIZE = 300;

struct Named {
    const char* name;
    uint8_t st, er;
};
// ER codes: 2 cover open, 4 paper jam, 6 paper out, 0x0C unknown error.
constexpr Named kStates[] = {{"ready", 0x04, 0x00},
                             {"paperout", 0x00, 0x06},
                             {"coveropen", 0x00, 0x02},
                             {"jam", 0x00, 0x04},
                             {"error", 0x00, 0x0C}};

// Out is written only on success. "1F" and "0x1F" both give 31, while "100" exceeds one byte and
// is refused.
bool hex_byte(const std::string& text, uint8_t* out) {
    char* end = nullptr;
    unsigned long v = strtoul(text.c_str(), &end, 16);
    if (text.empty() || *end || v > 0xFF) return false;
    *out = uint8_t(v);
    return true;
}

} // namespace

std::string EpsonResponder::status_text() const {
    char text[64];
    snprintf(text, sizeof text, "ST:%02X;ER:%02X;IQ:40404040;RV:1;", st_, er_);
    return text;
}

std::string EpsonResponder::bdc_reply() const {
    std::string data = status_text();
    // The length goes low byte first. The normal text has 29 bytes, sent as 1D 00; with oversize
    // it is padded with spaces to 300, sent as 2C 01.
    size_t announced = oversize_ ? OVERSIZE : data.size();
    if (oversize_) data.resize(OVERSIZE, ' ');
    return "@BDC ST2\r\n" + std::string(1, char(announced & 0xFF)) + char(announced >> 8) + data;
}

bool EpsonResponder::take(std::string_view bytes, std::string& reply) {
    reply.clear();
    if (!enabled_) return false;
    // The transfer must equal the record exactly. A record split in two, or joined to print data,
    // is not taken.
    if (bytes == kBdcStart) {
        bdc_requests_ += 1;
        // A silent request is still counted and claimed, just with an empty reply.
        if (!silent_) reply = bdc_reply();
        return true;
    }
    if (bytes == kEjlStart) {
        ejl_requests_ += 1;
        if (!silent_) reply = "@EJL STATUS " + status_text() + "\r\n";
        return true;
    }
    if (bytes == kBdcStop || bytes == kEjlStop) {
        stops_ += 1;
        return true;
    }
    return false;
}

bool EpsonResponder::command(const std::vector<std::string>& words) {
    const std::string what = words.empty() ? "" : words[0];
    bool on_off = words.size() == 2 && (words[1] == "on" || words[1] == "off");
    if ((what == "on" || what == "off") && words.size() == 1) {
        // Leaves the state and the other switches as they were, so they apply again after "on".
        enabled_ = what == "on";
    } else if (what == "silent" && on_off) {
        silent_ = words[1] == "on";
    } else if (what == "oversize" && on_off) {
        oversize_ = words[1] == "on";
    } else if (what == "state" && words.size() == 2) {
        for (const Named& n : kStates)
            if (words[1] == n.name) {
                st_ = n.st;
                er_ = n.er;
                return true;
            }
        return false;
    } else if (what == "state" && words.size() == 3) {
        uint8_t st = 0, er = 0;
        // Both bytes are parsed before either is stored, so a bad pair leaves the old state whole.
        if (!hex_byte(words[1], &st) || !hex_byte(words[2], &er)) return false;
        st_ = st;
        er_ = er;
    } else {
        return false;
    }
    return true;
}

std::string EpsonResponder::fields() const {
    return std::string("\"epson\":") + (enabled_ ? "true" : "false") + ",\"epson_status\":\"" +
           status_text() + "\"" + ",\"epson_bdc_requests\":" + std::to_string(bdc_requests_) +
           ",\"epson_ejl_requests\":" + std::to_string(ejl_requests_) +
           ",\"epson_stops\":" + std::to_string(stops_);
}
