// One simulated USB bus: the root hub's ports and the device numbers handed out so far.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct UsbBus {
    int number = 1;
    std::vector<uint32_t> port_devnum = std::vector<uint32_t>(4, 0);     // 0: port empty
    std::vector<uint32_t> hub_port_devnum = std::vector<uint32_t>(4, 0); // the external hub's
    uint32_t next_devnum = 2;                                            // 1 is the root hub
};

// "bus/usb/001/002": the device file of a device number below /dev.
std::string usb_node_name(int bus, int file_number);
// Descriptor helpers: little-endian 16-bit values and a string descriptor from ASCII text.
void usb_put16(std::string& out, uint16_t v);
std::string usb_string_descriptor(const std::string& ascii);
