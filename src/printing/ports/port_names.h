// Port kind codes, display names and stored DNS-SD instance names of the printer ports (and
// the IPv4 text helper they were kept with).
#pragma once
#include <cstdint>

#include "base/ipv4_text.h"

// Code of the interface kind of printer port n: USB 7, parallel 0, serial 1, VASK 9; -1 for
// every other kind, the placeholder and n outside 0 to 7.
int port_type_code(int n);
// Display name of printer port n ("USB1", "LPT3", "COM1", "Epson Typ-B", "VASK", or empty)
// in one static buffer that the next call overwrites.
const char* port_name(int n);
// The DNS-SD instance name stored for printer port n (`ppN_rdzv_name`; "" when none or n is
// outside 0 to 7), and its store.
const char* port_rendezvous_name(int n);
void port_rendezvous_name_store(int n, const char* name);
