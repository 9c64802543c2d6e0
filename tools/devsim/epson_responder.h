// A scripted Epson printer behind any transport: it answers the status requests a host sends
// among the printed bytes (the BDC remote-mode status record and the EJL status request) with
// the printer's present state, which the test sets: ready, paper out, cover open, paper jam,
// error, or any ST/ER pair. The request records themselves are never printed.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class EpsonResponder {
  public:
    bool enabled() const { return enabled_; }
    // Whether `bytes` (one transfer) is a status record; `reply` gets what to send back.
    bool take(std::string_view bytes, std::string& reply);
    // Control words after "epson": on | off | state ready|paperout|coveropen|jam|error |
    // state ST ER (hexadecimal) | silent on|off | oversize on|off. False for unknown words.
    bool command(const std::vector<std::string>& words);
    // JSON fields of the responder's state ("epson_...").
    std::string fields() const;

  private:
    std::string status_text() const;
    std::string bdc_reply() const;

    bool enabled_ = false;
    bool silent_ = false;   // requests are taken but never answered
    bool oversize_ = false; // the BDC reply announces more data than a host's buffer holds
    uint8_t st_ = 0x04;     // idle
    uint8_t er_ = 0x00;
    uint64_t bdc_requests_ = 0;
    uint64_t ejl_requests_ = 0;
    uint64_t stops_ = 0;
};
