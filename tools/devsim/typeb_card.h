// The Epson Type-B interface card with its printer: the command, operator-command and data
// devices ("epsb/mncmd", "epsb/opcmd", "epsb/data") and the kernel's IEEE 1284.4 channels
// ("dot4/epsb/control", "mib", "trap", "print"). One TypeBPrinter holds the printer's state and
// plays it on all seven nodes; print data goes to "sim/epsb.out".
#pragma once
#include "device.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class TypeBNode;

class TypeBPrinter {
  public:
    // mode 1: the identification answers with a status only; 2: byte protocol; 3: IEEE 1284.4.
    TypeBPrinter(int mode, const std::string& root);
    ~TypeBPrinter();
    // The seven nodes, each serving its part of the card.
    std::vector<std::unique_ptr<Device>> make_nodes();

    // From the nodes.
    IoctlResult card_ioctl(const IoctlCall& call);
    void operator_command(std::string_view bytes);
    void card_answer(std::string_view bytes);
    void mib_request(std::string_view bytes);
    void trap_ack(std::string_view bytes);
    void print_data(Session& s, std::string_view bytes, bool channel);
    void print_closed(Session& s);
    void attach(const std::string& part, TypeBNode* node) { nodes_[part] = node; }
    bool command(const std::vector<std::string>& args, CommandReply& reply);

  private:
    void send(const std::string& part, const std::string& bytes);
    std::string frame_reply(const std::string& data) const;
    std::string mib_value(const std::string& oid, const std::string& set_value, bool set,
                          int* error);
    void send_trap(int generic, int specific, const std::string& oid, const std::string& value);
    std::string state_fields() const;
    uint8_t error_state() const;
    void capture(std::string_view bytes);

    int mode_;
    std::string capture_path_;
    int capture_fd_ = -1;
    uint8_t control_ = 0; // bit 7: the card is enabled
    std::string info_;
    std::string device_id_;
    std::string status_;
    std::string pending_reply_; // the answer to the last request frame
    std::string answers_;       // the card's answers to `ask` requests
    std::map<std::string, std::string> sets_;
    std::map<uint64_t, size_t> header_left_; // print channel opens: header bytes still due
    std::string headers_;
    uint64_t printed_ = 0;
    bool silent_ = false; // the printer takes no request frame and answers no SNMP request
    int commands_ = 0;
    int frames_ = 0;
    int traps_sent_ = 0;
    int trap_acks_ = 0;
    std::map<std::string, TypeBNode*> nodes_;
};

class TypeBNode : public Device {
  public:
    TypeBNode(TypeBPrinter& printer, std::string part)
        : printer_(printer), part_(std::move(part)) {}
    std::string name() const override;
    std::string request_name(uint64_t request) const override;
    IoctlResult ioctl(Session& s, const IoctlCall& call) override;
    void data(Session& s, std::string_view bytes) override;
    bool logs_data_bytes() const override { return part_ != "data" && part_ != "print"; }
    void session_closed(Session& s) override;
    bool command(const std::vector<std::string>& args, CommandReply& reply) override;
    int send(const std::string& bytes);

  private:
    TypeBPrinter& printer_;
    std::string part_; // "mncmd", "opcmd", "data", "control", "mib", "trap", "print"
};
