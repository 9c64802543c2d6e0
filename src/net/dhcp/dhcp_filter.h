// The kernel filter of the client's packet socket: only unfragmented IPv4 UDP to port 68 is
// copied to it, never the device's other traffic (print data) while the client looks for a
// server.
#pragma once

// Attaches the filter to the packet socket `fd` (SOCK_DGRAM, frames from the IPv4 header on);
// false when the kernel refuses it.
bool dhcp_attach_filter(int fd);
