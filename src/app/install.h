// Each subsystem's wiring into the lower tiers' start and stop steps, event lists, registries
// and providers; main() calls them, then daemon_main. Within one start phase the steps run in
// the order the install functions added them.
#pragma once
#include <cstdint>

void install_runtime();
void install_parameters();
void install_frames();
void install_printing();
void install_network();
void install_firmware();
void install_dhcp();
void install_dns();
void install_web();
void install_web_upload();
void install_web_status();
void install_web_config();
void install_snmp();
void install_lpd();
void install_thinprint();
void install_tls();
void install_ipp();
void install_ftp();
void install_pop3();
void install_mail();
void install_discovery();
void install_mdns();
void install_usbsrv();
void install_ipsec();
void install_enpc();
void install_wifi();
// Gives the heap's free pages back to the system a second from now, once the work that freed
// them (a job, a TLS connection) has ended its connection and task too; a later call moves
// the time on. A Listener's notify.
void heap_trim_soon(intptr_t);
