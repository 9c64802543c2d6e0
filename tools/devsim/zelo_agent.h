// The SNMP side of a simulated ZELO printer, in bare SNMP PDUs (no message wrapper): it answers
// the host's requests on its management channel from a small alert and counter table, and asks
// the host's agent on its printer-to-host request channel, checking every answer it gets back.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ZeloAgent {
  public:
    using Log = std::function<void(const std::string&)>; // JSON fields of a log entry
    explicit ZeloAgent(Log log);

    // Splits one whole TLV off the front of buffer; false while it is incomplete.
    static bool next_tlv(std::string* buffer, std::string* tlv);

    // The GetResponse-PDU to one request PDU of the host (get, get-next or set).
    std::string answer(const std::string& pdu);
    // A request of the printer ("get" or "next" of a dotted name) as a PDU; "" for a bad one.
    std::string request(const std::string& kind, const std::string& dotted);
    // The host's answer to our request: checked and logged ("op":"zelo_answer").
    void take_answer(const std::string& pdu);
    std::string state_fields() const;

  private:
    struct Row {
        std::vector<uint32_t> name;
        bool text = false;
        std::string value;
        uint32_t number = 0;
    };
    Row* find(const std::vector<uint32_t>& name);
    const Row* next_after(const std::vector<uint32_t>& name) const;

    Log log_;
    std::vector<Row> rows_; // in name order
    uint32_t next_id_ = 1;
    int64_t waiting_id_ = -1; // the request id of ours the host has still to answer
    uint64_t answered_ = 0;   // host requests answered
    uint64_t checked_ = 0;    // answers to our requests that were well formed and ours
    uint64_t bad_ = 0;        // answers that were not
};
