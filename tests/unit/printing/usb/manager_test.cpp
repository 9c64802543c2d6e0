// The device manager against devsim: buses, the scan, strings, slots and vanished devices.
#include <algorithm>

#include "platform/usbfs.h"
#include "usb_fixture.h"

namespace {

struct HookCall {
    bool attached;
    int slot;
    std::string product;
};
std::vector<HookCall> g_hook_calls;

void record_event(bool attached, intptr_t arg) {
    const UsbDevice* d = reinterpret_cast<const UsbDevice*>(arg);
    g_hook_calls.push_back({attached, d->slot, d->product ? d->product : ""});
}

class UsbManagerTest : public UsbSimTest {
  protected:
    int printers() const override { return 2; }
    void SetUp() override {
        UsbSimTest::SetUp();
        g_hook_calls.clear();
        placed_.notify = [](intptr_t d) { record_event(true, d); };
        vanished_.notify = [](intptr_t d) { record_event(false, d); };
        event_listen(g_usb_device_placed, &placed_);
        event_listen(g_usb_device_vanished, &vanished_);
    }
    void TearDown() override {
        event_unlisten(&placed_);
        event_unlisten(&vanished_);
        UsbSimTest::TearDown();
    }
    Listener placed_;
    Listener vanished_;
    static UsbDevice* find(unsigned devnum) {
        for (UsbBus* b = usb_buses(); b; b = b->next)
            for (UsbDevice* d = b->devices; d; d = d->next)
                if (d->devnum == devnum) return d;
        return nullptr;
    }
    static int count_devices() {
        int n = 0;
        for (UsbBus* b = usb_buses(); b; b = b->next)
            for (UsbDevice* d = b->devices; d; d = d->next)
                ++n;
        return n;
    }
};

TEST_F(UsbManagerTest, ScanListsDevicesWithStringsAndPlacesThemInSlots) {
    ASSERT_EQ(usbInit(), 0);
    ASSERT_NE(usb_buses(), nullptr);
    EXPECT_STREQ(usb_buses()->name, "001");
    EXPECT_EQ(usb_buses()->index, 0);
    EXPECT_EQ(usbScanDevices(), 3); // the root hub and two printers
    EXPECT_EQ(usbScanDevices(), 0); // nothing new
    UsbDevice* a = usb_slot_device(0);
    UsbDevice* b = usb_slot_device(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->devnum, 2);
    EXPECT_EQ(b->devnum, 3);
    EXPECT_STREQ(a->manufacturer, "Acme");
    EXPECT_STREQ(a->product, "SimPrinter 100");
    EXPECT_STREQ(a->serial, "SIM0001");
    EXPECT_EQ(a->descriptor.vendor_id, 0x1209);
    EXPECT_EQ(a->config_count, 1);
    EXPECT_EQ(findPrinterInterface(a, 3), 2);
    EXPECT_EQ(a->fd, -1);
    EXPECT_EQ(a->ref_count, 1);
    EXPECT_STREQ(a->path, "/dev/bus/usb/001/002");
    // The hub is listed but never placed.
    UsbDevice* hub = find(1);
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->slot, -1);
    ASSERT_EQ(g_hook_calls.size(), 2u);
    EXPECT_TRUE(g_hook_calls[0].attached);
    EXPECT_EQ(g_hook_calls[0].product, "SimPrinter 100");
}

TEST_F(UsbManagerTest, RefusedOsStringIsNotAskedAgainForTheSameIds) {
    ASSERT_EQ(usbInit(), 0);
    usbScanDevices();
    int asked = 0;
    for (int port = 0; port < 2; ++port)
        for (const std::string& line : log_lines(printer_name(port)))
            if (line.find("\"value\":1006") != std::string::npos) ++asked; // 0x3EE
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(usb_slot_device(0)->has_os_string, 0);
}

TEST_F(UsbManagerTest, VanishedDeviceLeavesItsSlotAndReplugTakesItAgain) {
    ASSERT_EQ(usbInit(), 0);
    usbScanDevices();
    UsbDevice* old = usb_slot_device(0);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(deviceRefOp(1, old), 2); // a user holds it
    int removed = 0;
    old->removal = [](void* arg) { ++*static_cast<int*>(arg); };
    old->callback_arg = &removed;

    printer(0, "unplug");
    EXPECT_EQ(usbScanDevices(), 0);
    EXPECT_EQ(usb_slot_device(0), nullptr);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(old->slot, -1);
    EXPECT_EQ(findDeviceRef(2, 0), nullptr); // no longer listed
    EXPECT_EQ(deviceRefOp(0, old), 1);       // still allocated for its user
    ASSERT_FALSE(g_hook_calls.empty());
    EXPECT_FALSE(g_hook_calls.back().attached);
    EXPECT_EQ(g_hook_calls.back().slot, 0);

    printer(0, "replug");
    EXPECT_EQ(usbScanDevices(), 1);
    UsbDevice* again = usb_slot_device(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->devnum, 4); // a new device number
    EXPECT_NE(again, old);
    EXPECT_EQ(deviceRefOp(-1, old), 0); // the user lets go; the next scan frees it
    usbScanDevices();
    UsbDevice* ref = findDeviceRef(4, 0);
    EXPECT_EQ(ref, again);
    deviceRefOp(-1, ref);
}

TEST_F(UsbManagerTest, WithoutAHubMapNoDeviceGetsASlot) {
    g_product.hw_project = 399; // a board without a hub map
    ASSERT_EQ(usbInit(), 0);
    EXPECT_EQ(usbScanDevices(), 3);
    for (int s = 0; s < USB_SLOTS; ++s)
        EXPECT_EQ(usb_slot_device(s), nullptr);
    EXPECT_EQ(count_devices(), 3);
    EXPECT_TRUE(g_hook_calls.empty());
}

TEST_F(UsbManagerTest, NoUsbRootGivesNoBuses) {
    setenv("USB_DEVFS_PATH", "/dev/nothing-here", 1);
    std::filesystem::remove_all(path("/dev/bus"));
    EXPECT_EQ(usbInit(), -1);
    EXPECT_EQ(usb_buses(), nullptr);
    EXPECT_EQ(usbScanDevices(), 0);
    unsetenv("USB_DEVFS_PATH");
}

TEST_F(UsbManagerTest, InitRunsOnce) {
    ASSERT_EQ(usbInit(), 0);
    UsbBus* first = usb_buses();
    EXPECT_EQ(usbInit(), 0);
    EXPECT_EQ(usb_buses(), first);
    EXPECT_EQ(first->next, nullptr);
}

// Bus 2 with a printer on root port 0 and an external 4-port hub on root port 1 with two
// printers on its ports 0 and 1 (device numbers: root hub 1, printer 2, hub 3, printers 4, 5).
class UsbHubManagerTest : public UsbManagerTest {
  protected:
    std::vector<std::string> sim_args() const override {
        return {"--no-button", "--usb-bus", "2", "--usb-printers", "1", "--usb-hub-printers", "2"};
    }
    // The device number in each slot, 0 for an empty slot.
    static std::vector<unsigned> slots() {
        std::vector<unsigned> devnums;
        for (int s = 0; s < USB_SLOTS; ++s)
            devnums.push_back(usb_slot_device(s) ? usb_slot_device(s)->devnum : 0);
        return devnums;
    }
};

TEST_F(UsbHubManagerTest, PrintersBehindAHubArePlacedByRootPortAndHubPort) {
    struct Case {
        uint32_t hw_major; // of a board whose hub map follows its hardware major version
        const HubTopology* map;
        std::vector<unsigned> slots;
    };
    // First map, bus 2: root port 0 is slot 0, root port 1 slot 1 + hub port. Second map, bus
    // 2: root port 0 is slot 0 + hub port, root port 1 none.
    const Case cases[] = {
        {2, &g_hub_map_first, {2, 4, 5, 0, 0, 0, 0, 0}},
        {3, &g_hub_map_second, {2, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        usb_reset();
        g_product.hw_project = 303;
        g_product.hw_major = c.hw_major;
        ASSERT_EQ(usb_hub_map_for_product(303, c.hw_major), c.map);
        ASSERT_EQ(usbInit(), 0);
        EXPECT_STREQ(usb_buses()->name, "002");
        EXPECT_EQ(usbScanDevices(), 5); // two hubs and three printers
        EXPECT_EQ(slots(), c.slots);
        UsbDevice* hub = find(3);
        ASSERT_NE(hub, nullptr);
        EXPECT_EQ(hub->slot, -1); // hubs are never placed
    }
}

TEST_F(UsbHubManagerTest, ReplugBehindTheHubTakesTheSameSlot) {
    ASSERT_EQ(usbInit(), 0);
    usbScanDevices();
    ASSERT_EQ(slots()[2], 5u);
    command("bus/usb/002/005 unplug");
    usbScanDevices();
    EXPECT_EQ(slots()[2], 0u);
    command("bus/usb/002/005 replug");
    EXPECT_EQ(usbScanDevices(), 1);
    EXPECT_EQ(slots(), (std::vector<unsigned>{2, 4, 6, 0, 0, 0, 0, 0}));
}

} // namespace
