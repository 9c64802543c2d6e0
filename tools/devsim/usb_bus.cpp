/*
 * Formats device file names and assembles the little-endian parts of USB descriptors.
 */
#include "usb_bus.h"

#include <cstdio>

std::string usb_node_name(int bus, int file_number) {
    char buf[32];
    snprintf(buf, sizeof buf, "bus/usb/%03d/%03d", bus, file_number);
    return buf;
}

void usb_put16(std::string& out, uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
}

std::string usb_string_descriptor(const std::string& ascii) {
    std::string d;
    // Two header bytes plus two per character: "abc" gives 8. The length byte has room for 126
    // characters.
    d += char(2 + 2 * ascii.size());
    d += char(3);
    for (char c : ascii)
        usb_put16(d, uint8_t(c));
    return d;
}
