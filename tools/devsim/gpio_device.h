// The board's I/O driver "/dev/gpio": clock, board mode, stop state, network activity,
// LEDs and signals, serial line switch.
#pragma once
#include "device.h"
#include "platform/board_io.h"

class GpioDevice : public Device {
  public:
    std::string name() const override { return "gpio"; }
    std::string request_name(uint64_t request) const override;
    IoctlResult ioctl(Session& s, const IoctlCall& call) override;
    bool command(const std::vector<std::string>& args, CommandReply& reply) override;
    // The clock page answers reads only while the node serves its requests normally.
    void serving_changed(bool serving) override;
    void opens_dropping() override;
    void log_pending() override;

    uint32_t signal_set = 0x1F; // first word of GPIO_GET_SIGNALS: the signals the board has
    bool serial_switch = false; // whether the serial line switch probe succeeds

  private:
    std::string state_fields() const;

    int32_t board_mode_ = -1;
    int32_t stop_state_ = 0;
    int32_t net_activity_ = 0;
    int32_t switch_value_ = -1;
    BoardSignalRequest last_signals_{};
};
