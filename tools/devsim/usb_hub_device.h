// A hub of a simulated USB bus: the root hub ("bus/usb/001/001", device number 1) or an
// external 4-port hub on a root port. A hub-class device that reports which device number sits
// on each of its ports (USBDEVFS_HUB_PORTINFO).
#pragma once
#include "device.h"
#include "usb_bus.h"

class UsbHubDevice : public Device {
  public:
    // The root hub.
    explicit UsbHubDevice(UsbBus& bus) : bus_(bus), ports_(bus.port_devnum) {}
    // An external hub on a root port: takes the next device number.
    UsbHubDevice(UsbBus& bus, int root_port)
        : bus_(bus), ports_(bus.hub_port_devnum), devnum_(bus.next_devnum++) {
        bus.port_devnum[size_t(root_port)] = devnum_;
    }
    std::string name() const override { return usb_node_name(bus_.number, int(devnum_)); }
    std::string request_name(uint64_t request) const override;
    IoctlResult ioctl(Session& s, const IoctlCall& call) override;
    IoctlResult read_all(Session& s, size_t max) override;

  private:
    UsbBus& bus_;
    std::vector<uint32_t>& ports_;
    uint32_t devnum_ = 1;
};
