// Fixture of the tests that drive one USB printer port: devsim's printer on port 0 and the
// port object set as that port's physical and active port.
#pragma once
#include "printing/ports/usb/usb_port.h"
#include "printing/usb/usb_fixture.h"

class UsbPortSimTest : public UsbSimTest {
  protected:
    // Parameters the test wants before the port is made.
    virtual void prepare() {}

    void SetUp() override {
        UsbSimTest::SetUp();
        if (IsSkipped()) return;
        prepare();
        usb_urb_pool_init();
        ASSERT_EQ(usbInit(), 0);
        usbScanDevices();
        port_ = static_cast<UsbPort*>(usb_port_new(0, 0));
        port_set_physical(0, port_);
        port_set_active(0, port_);
    }
    void TearDown() override {
        if (port_ && !IsSkipped()) {
            usb_port_destroy(port_);
            port_set_physical(0, port_placeholder());
            port_set_active(0, port_placeholder());
            port_free(port_);
        }
        UsbSimTest::TearDown();
    }

    UsbPort* port_ = nullptr;
};
