// Marshalled usbfs requests between the device layer and a simulated USB device (devsim).
//
// usbfs arguments hold pointers (URB buffers, control data) and several request codes carry
// the wrong direction bits, so they cannot travel in devio's pointer form. Each usbfs request
// on a simulated node is one devwire Request of form FORM_MARSHALLED with the kernel's own
// request code; the argument bytes are the records below followed by payload bytes, and the
// Reply carries what the kernel would hand back. Each finished transfer comes as one message
// on the data connection (a Reaped record, see below), which makes it readable: the simulated
// counterpart of the kernel's POLLOUT and its completed list.
#pragma once
#include <cstdint>

namespace usbwire {

// USBDEVFS_CONTROL: request record, then `length` data bytes for an OUT transfer.
// Reply: result = bytes transferred; the IN data follows.
struct Control {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    uint32_t timeout_ms;
};
static_assert(sizeof(Control) == 12);

// USBDEVFS_SUBMITURB: the transfer's id (chosen by the caller), then `length` OUT bytes.
struct Submit {
    uint64_t id;
    uint8_t type;
    uint8_t endpoint;
    uint16_t reserved;
    uint32_t flags;
    uint32_t length;
    uint32_t reserved2;
};
static_assert(sizeof(Submit) == 24);

// A finished transfer on the data connection: the record followed by its `actual_length` IN
// bytes (an OUT transfer has none). USBDEVFS_REAPURBNDELAY itself finds nothing (EAGAIN, or
// ENODEV once the device is gone).
struct Reaped {
    uint64_t id;
    int32_t status;
    uint32_t actual_length;
};
static_assert(sizeof(Reaped) == 16);

// USBDEVFS_DISCARDURB: the id. USBDEVFS_CLAIMINTERFACE, RELEASEINTERFACE, SETCONFIGURATION,
// CLEAR_HALT: one uint32_t. USBDEVFS_SETINTERFACE: two (interface, alternate setting).
// USBDEVFS_CONNECTINFO reply: ConnectInfo. USBDEVFS_RESET, GET_SPEED: no bytes.
struct ConnectInfo {
    uint32_t devnum;
    uint32_t slow;
};

// USBDEVFS_IOCTL: the driver request; the reply holds the driver's answer
// (USBDEVFS_HUB_PORTINFO: struct usbdevfs_hub_portinfo).
struct DriverIoctl {
    int32_t ifno;
    uint32_t reserved;
    uint64_t code;
};

} // namespace usbwire
