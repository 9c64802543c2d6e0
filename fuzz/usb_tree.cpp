// Fuzzes what USB devices tell the device manager during a scan: the device descriptor with
// its configurations (read from the device file), the string descriptors (language list,
// manufacturer, product, serial, configuration and interface names, the OS string) and the
// hubs' port lists that place a device in a slot. The devices are scripted device files
// under the fuzz device root (usb_nodes.h): a root hub on 001 and up to four devices. Two
// scans run, the second with devices gone or still there; then everything is walked and
// freed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_root.h"
#include "printing/usb/usb_device.h"
#include "product/product.h"
#include "usb_nodes.h"

namespace {

constexpr int kDevices = 4;
// Never destroyed: its thread serves until the process ends.
FakeUsbNodes* const g_nodes = new FakeUsbNodes;
volatile uint32_t g_sink;

// A root hub's descriptors: hub class, one configuration with the hub interface.
const std::string kDeviceDescriptor = {18,   1, 0, 2, 9, 0, 1, 64, 0x6b,
                                       0x1d, 2, 0, 0, 1, 0, 0, 0,  1};
const std::string kHubConfiguration = {9, 2, 25, 0, 1, 1, 0, char(0xE0), 0};
const std::string kHubInterface = {9, 4, 0, 0, 1, 9, 0, 0, 0};
const std::string kHubEndpoint = {7, 5, char(0x81), 3, 4, 0, 12};
const std::string kRootHub = kDeviceDescriptor + kHubConfiguration + kHubInterface + kHubEndpoint;

void touch(const char* text) {
    for (const char* p = text; p && *p; ++p)
        g_sink = g_sink + uint8_t(*p);
}

// A hub's port list: the number of ports, then the device number on each.
std::string port_list(FuzzedDataProvider& in) {
    std::string info(sizeof(usbdevfs_hub_portinfo), '\0');
    info[0] = char(in.ConsumeIntegralInRange<int>(0, 8));
    for (int i = 1; i <= 8; ++i)
        info[i] = char(in.ConsumeIntegral<uint8_t>());
    return info;
}

FakeUsbDevice device_script(FuzzedDataProvider& in) {
    FakeUsbDevice d;
    d.present = in.ConsumeBool();
    d.devnum = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 300)
                                : in.ConsumeIntegralInRange<uint32_t>(2, 8);
    d.descriptors = in.ConsumeRandomLengthString(4096);
    int answers = in.ConsumeIntegralInRange<int>(0, 12);
    for (int k = 0; k < answers; ++k) {
        bool stall = in.ConsumeIntegralInRange<int>(0, 7) == 0;
        d.control_answers.emplace_back(stall, in.ConsumeRandomLengthString(300));
    }
    if (in.ConsumeBool()) d.hub_ports = port_list(in);
    return d;
}

// Everything the port layer and the USB server read from the scanned devices.
void walk() {
    for (UsbBus* bus = usb_buses(); bus; bus = bus->next)
        for (UsbDevice* d = bus->devices; d; d = d->next) {
            touch(d->manufacturer);
            touch(d->product);
            touch(d->serial);
            findPrinterInterface(d, 3);
            classFilterAccept(d);
            for (int c = 0; d->configs && c < d->config_count; ++c) {
                touch(d->configs[c].string);
                for (int i = 0; i < d->configs[c].interface_count; ++i)
                    for (int a = 0; a < d->configs[c].interfaces[i].count; ++a)
                        touch(d->configs[c].interfaces[i].altsettings[a].string);
            }
            for (int size : {255, 256}) {
                uint8_t buffer[256];
                int n = getCachedString(d, 1, d->language, buffer, size);
                if (n < 0 || n > size) __builtin_trap();
            }
            if (UsbDevice* ref = findDeviceRef(d->devnum, bus->index)) deviceRefOp(-1, ref);
        }
    for (int slot = 0; slot < USB_SLOTS; ++slot)
        if (UsbDevice* d = usb_slot_device(slot))
            if (d->slot != slot) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string root = fuzz_device_root({"/dev/bus/usb/001"});
    unsetenv("USB_DEVFS_PATH");
    if (!g_nodes->start(root, 1 + kDevices)) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 32768) return 0;
    FuzzedDataProvider in(data, size);
    std::vector<FakeUsbDevice> scripts(1);
    scripts[0].present = true;
    scripts[0].devnum = 1;
    scripts[0].descriptors = kRootHub;
    scripts[0].hub_ports = port_list(in);
    for (int i = 0; i < kDevices; ++i)
        scripts.push_back(device_script(in));
    int map = in.ConsumeIntegralInRange<int>(0, 2);
    bool second_scan = in.ConsumeBool();
    std::vector<bool> stays;
    for (int i = 0; i < kDevices; ++i)
        stays.push_back(in.ConsumeBool());

    g_nodes->set(scripts);
    usb_reset();
    // Boards without a hub map, with the first one and with the second one.
    g_product.hw_project = map == 0 ? 399 : map == 1 ? 311 : 303;
    g_product.hw_major = 3;
    usbInit();
    usbScanDevices();
    walk();
    if (second_scan) {
        for (int i = 0; i < kDevices; ++i)
            scripts[size_t(i) + 1].present = scripts[size_t(i) + 1].present && stays[size_t(i)];
        g_nodes->set(scripts);
        usbScanDevices();
        walk();
    }
    usb_reset();
    return 0;
}
