// Where a simulated parallel printer's reverse-channel bytes come from. The printer hands every
// job byte it takes to its source and asks it for bytes whenever the host reads the reverse
// channel, so a printer responder (one that answers status requests found in the job data)
// plugs in by implementing this interface.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "pjl_responder.h"

class ParportReverseSource {
  public:
    virtual ~ParportReverseSource() = default;
    // Job data the printer has just taken, in order.
    virtual void printed(std::string_view bytes) {}
    // Whether bytes wait for the host.
    virtual bool has_reply() const = 0;
    // Takes at most `max` of the bytes that wait for the host.
    virtual std::string take_reply(size_t max) = 0;
};

// The default source: bytes queued by hand ("parport0 reverse HEX").
class ScriptedReverse : public ParportReverseSource {
  public:
    void queue(std::string_view bytes) { pending_.append(bytes); }
    bool has_reply() const override { return !pending_.empty(); }
    std::string take_reply(size_t max) override {
        std::string out = pending_.substr(0, max);
        pending_.erase(0, out.size());
        return out;
    }

  private:
    std::string pending_;
};

// The printer's own source: bytes queued by hand, and the answers of its PJL responder to the
// requests found in the job data ("parport0 pjl ...").
class PrinterReverse : public ScriptedReverse {
  public:
    void printed(std::string_view bytes) override {
        if (pjl.enabled()) queue(pjl.take(bytes));
    }
    PjlResponder pjl;
};
