// The IPsec pages of the web interface (status, switches, rules, templates), over HTTPS only.
#pragma once

// Registers their generators.
void ipsec_pages_register();
