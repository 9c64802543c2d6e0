/*
 * Presents a hub whose descriptors are fixed and whose port table is live. ports_ refers to a
 * vector inside the shared UsbBus, so a change made there shows at the next port query without the
 * hub being told.
 */
#include "usb_hub_device.h"

#include <cstring>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include "node_server.h"
#include "platform/usbfs_wire.h"

std::string UsbHubDevice::request_name(uint64_t request) const {
    switch (request) {
    case USBDEVFS_CONNECTINFO:
        return "USBDEVFS_CONNECTINFO";
    case USBDEVFS_IOCTL:
        return "USBDEVFS_IOCTL";
    default:
        return "";
    }
}

// Device descriptor (class 9, hub) and one configuration with the hub interface and its
// interrupt endpoint.
IoctlResult UsbHubDevice::read_all(Session&, size_t) {
    std::string d = {18, 1, 0, 2, 9, 0, 1, 64};
    usb_put16(d, 0x1d6b);
    usb_put16(d, 0x0002);
    usb_put16(d, 0x0100);
    d += {0, 0, 0, 1};
    // The 25 is the total of the three descriptors, 9 + 9 + 7, and must change with them.
    std::string c = {9, 2, 25, 0, 1, 1, 0, char(0xE0), 0};
    c += {9, 4, 0, 0, 1, 9, 0, 0, 0};
    c += {7, 5, char(0x81), 3, 4, 0, 12};
    return IoctlResult{0, 0, d + c};
}

IoctlResult UsbHubDevice::ioctl(Session& s, const IoctlCall& call) {
    if (!call.marshalled) return ioctl_fail(ENOTTY);
    std::string fields = "\"op\":\"ioctl\",\"session\":" + std::to_string(s.id) + ",\"req\":\"" +
                         request_name(call.request) + "\"";
    IoctlResult r;
    if (call.request == USBDEVFS_CONNECTINFO) {
        usbwire::ConnectInfo info{devnum_, 0};
        r.out.assign(reinterpret_cast<const char*>(&info), sizeof info);
    } else if (call.request == USBDEVFS_IOCTL) {
        usbwire::DriverIoctl rq{};
        // This return and the one for unmarshalled calls skip the event log; the other outcomes
        // are logged below.
        if (call.in.size() != sizeof rq) return ioctl_fail(EINVAL);
        memcpy(&rq, call.in.data(), sizeof rq);
        if (rq.code != USBDEVFS_HUB_PORTINFO) {
            r = ioctl_fail(ENOTTY);
        } else {
            usbdevfs_hub_portinfo info{};
            // The answer has one byte per port, so port[0] is the first port's device number and 0
            // means empty.
            info.nports = char(ports_.size());
            for (size_t i = 0; i < ports_.size(); ++i)
                info.port[i] = char(ports_[i]);
            r.out.assign(reinterpret_cast<const char*>(&info), sizeof info);
        }
    } else {
        r = ioctl_fail(ENOTTY);
    }
    server_->log_event(fields + ",\"result\":" + std::to_string(r.result) +
                       ",\"errno\":" + std::to_string(r.error));
    return r;
}
