// The button driver "/dev/button0": configuration with hold times, and press events that
// make the device readable ("0" short press, "1" held past the hold time).
#pragma once
#include "device.h"
#include "platform/board_io.h"

class ButtonDevice : public Device {
  public:
    explicit ButtonDevice(int number = 0) : number_(number) {}
    std::string name() const override { return "button" + std::to_string(number_); }
    std::string request_name(uint64_t request) const override;
    IoctlResult ioctl(Session& s, const IoctlCall& call) override;
    bool command(const std::vector<std::string>& args, CommandReply& reply) override;

  private:
    int number_;
    ButtonConfig config_{{0, 0, 0, 0, 0}};
};
