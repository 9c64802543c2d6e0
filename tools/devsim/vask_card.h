// The VASK card: the kernel driver's channel files under dev/dot4/vask/ and the printer behind
// them. Print data goes to sim/dot4_vask_print.out; the SNMP channel answers a small MIB (the
// device ID, the printer's detected error state and status); the http channel answers a
// request with a page; the trap channel sends what the control socket gives it; stream
// channels echo. The queue-limit ioctls are taken and remembered.
#pragma once
#include "device.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class VaskPrinter {
  public:
    explicit VaskPrinter(const std::string& root);
    // The answer to one bare SNMP PDU; empty when the printer stays silent or the PDU is
    // malformed.
    std::string snmp_answer(const std::string& request) const;
    // The printer's web page for one HTTP request (its request line names the path).
    std::string http_answer(const std::string& request) const;
    void print(std::string_view bytes);
    std::string state_fields() const;

    std::string device_id =
        "MFG:Vask;MDL:VK-500 Sim;CMD:PCL,PS;CLS:PRINTER;DES:VASK simulated printer;";
    uint8_t error_state[2] = {0, 0}; // hrPrinterDetectedErrorState, RFC 2790 bits
    bool silent = false;             // SNMP requests go unanswered
    std::map<std::string, int> queue_limits;

  private:
    std::string capture_path_;
    uint64_t printed_ = 0;
    uint64_t snmp_requests_ = 0;
};

class VaskChannelDevice : public Device {
  public:
    VaskChannelDevice(std::string channel, std::shared_ptr<VaskPrinter> printer);
    std::string name() const override { return "dot4/vask/" + channel_; }
    std::string request_name(uint64_t request) const override;
    IoctlResult ioctl(Session& s, const IoctlCall& call) override;
    void data(Session& s, std::string_view bytes) override;
    bool logs_data_bytes() const override { return channel_ != "print"; }
    void session_closed(Session& s) override;
    bool command(const std::vector<std::string>& args, CommandReply& reply) override;

    // The seven channel files of one card.
    static std::vector<std::unique_ptr<Device>> card(const std::string& root);

  private:
    std::string channel_;
    std::shared_ptr<VaskPrinter> printer_;
    std::map<uint64_t, std::string> requests_; // http: the request received so far, by open
};
