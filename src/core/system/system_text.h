// Small shared texts of the system core (port names, IPv4 addresses) and the settings
// entry point of the printer-side configuration protocol.
#pragma once
#include <cstdint>

#include "core/kernel/ipv4_text.h"

// Code of the interface kind of printer port n: USB 7, parallel 0, serial 1, VASK 9; -1 for
// every other kind, the placeholder and n outside 0 to 7.
int port_type_code(int n);
// Display name of printer port n ("USB1", "LPT3", "COM1", "Epson Typ-B", "VASK", or empty)
// in one static buffer that the next call overwrites.
const char* port_name(int n);
// Mask -1: factory reset. Else, by bit: 0x8000 lp1_tcp_port := value, 0x10000 ip_bootp and
// 0x400 ip_dhcp written as in force, 0x2000 the default name as "nw_name", 0x100 restart.
void remote_config_apply(int32_t mask, uint32_t value);

// Kind and device number of the physical port in slot n; false when there is none. Set by
// the composition root from the port tables.
extern bool (*system_port_info)(int n, int32_t* kind, int32_t* device_number);
