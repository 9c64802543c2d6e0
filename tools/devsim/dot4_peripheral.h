// The printer's side of IEEE 1284.4 on a simulated USB printer: answers the host's
// transactions, grants and takes credit, and serves its channels: print data to the capture
// file, a small MIB in the compact encoding, a web page, an echo, and scripted traps. Scripted
// packets of the printer's own may open and close channels; what the host sends on those is
// logged.
// A "withhold" switch makes the printer grant no credit and leave credit transactions
// unanswered.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codecs/dot4/dot4_packet.h"
#include "zelo_agent.h"

class Dot4Peripheral {
  public:
    using Bytes = std::function<void(const std::string&)>;
    // to_host: bytes for bulk-in; print: print-channel data; log: JSON fields of a log entry.
    Dot4Peripheral(Bytes to_host, Bytes print, Bytes log);

    void reset(); // a new link: no channels, nothing pending
    // Bytes from the host. The link starts with the host's Init packet: until then (and for
    // bytes that cannot start one, such as a channel reset byte) nothing is taken: false.
    bool bulk_out(const std::string& bytes);
    void set_withhold(bool on) { withhold_ = on; }
    // Packets the printer sends of its own accord (a scripted reply while the link is up):
    // the channels it opens and closes and the credit its data uses are noted. False before
    // the link started.
    bool printer_sent(const std::string& bytes);
    // Queues a trap on the trap channel; false when the host has not opened it.
    bool trap(const std::string& payload);
    // The printer's control words after "NODE dot4": withhold on|off, trap HEX,
    // alert INDEX GROUP CODE (a row of the alert table), alert INDEX clear, alert clear, ask get|next OID.
    // False for words it does not know.
    bool command(const std::vector<std::string>& words);
    // Sends a request of the printer ("get" or "next" of a dotted name) to the host's agent on
    // the ZELO request channel; the answer is checked and logged when it comes. False when the
    // host has not opened that channel or the request is malformed.
    bool ask(const std::string& kind, const std::string& name);
    std::string state_fields() const;

  private:
    struct Alert {
        int group = 0;
        int code = 0;
    };
    struct Channel {
        uint8_t primary = 0;
        uint8_t secondary = 0;
        int h2p = 0;          // largest payload the host sends
        int p2h = 0;          // largest payload the printer sends
        int credit = 0;       // packets the printer may send to the host
        int owed = 0;         // packets consumed and not yet credited back to the host
        std::string outgoing; // bytes waiting for credit
        std::string received; // partial request (MIB, web)
        bool d4 = false;      // opened with the D4 form of the commands
        bool asking = false;  // a CreditRequest of ours awaits the host's reply
        bool ours = false;    // opened by the printer: what the host sends is logged, not served
    };

    void on_packet(const std::string& packet);
    void on_transaction(const uint8_t* p, size_t n);
    void on_data(Channel& c, const uint8_t* p, size_t n);
    void note_own(const std::string& packet);
    void on_open_reply(const uint8_t* p, size_t n);
    void on_close_reply(const uint8_t* p, size_t n);
    void send_transaction(const std::string& payload, uint8_t credit = 1);
    void flush(Channel& c);
    void credit_back(Channel& c);
    std::string service_of(uint8_t socket) const;
    std::string mib_answer(const std::string& request) const;
    bool alert_command(const std::vector<std::string>& words);
    Channel* channel(uint8_t primary, uint8_t secondary);
    Channel* channel_of(const std::string& service);
    void on_snmp(Channel& c, bool from_host_agent, const uint8_t* p, size_t n);

    Bytes to_host_;
    Bytes print_;
    Bytes log_;
    Dot4Reader reader_;
    Dot4Reader own_;                 // the printer's own packets, as scripted
    std::map<int, Channel> opening_; // channels the printer opens, until the host answers
    std::set<int> closing_;          // channels the printer closes, until the host answers
    ZeloAgent zelo_;
    std::map<int, Channel> channels_; // by primary << 8 | secondary
    std::map<int, Alert> alerts_;     // the alert table, by row index
    bool started_ = false;
    bool withhold_ = false;
    uint64_t inits_ = 0;
    uint64_t printed_ = 0;
    uint64_t errors_ = 0;
    int last_error_ = 0;
};
