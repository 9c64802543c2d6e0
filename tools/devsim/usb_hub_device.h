// The root hub of a simulated USB bus ("bus/usb/001/001"): a hub-class device that reports
// which device number sits on each of its ports (USBDEVFS_HUB_PORTINFO).
#pragma once
#include "device.h"
#include "usb_bus.h"

class UsbHubDevice : public Device {
  public:
    explicit UsbHubDevice(UsbBus& bus) : bus_(bus) {}
    std::string name() const override { return usb_node_name(bus_.number, 1); }
    std::string request_name(uint64_t request) const override;
    IoctlResult ioctl(Session& s, const IoctlCall& call) override;
    IoctlResult read_all(Session& s, size_t max) override;

  private:
    UsbBus& bus_;
};
