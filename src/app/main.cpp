// The daemon's composition root: every subsystem adds its start and stop steps, listeners and
// providers, then start-up runs them by phase.
#include <malloc.h>

#include "app/install.h"
#include "runtime/system.h"

int main(int argc, char** argv) {
    // One heap arena: the few helper threads (key generation) must not keep arenas of their own.
    mallopt(M_ARENA_MAX, 1);
    // A print job's chunks come and go at the top of the heap: it is not given back and
    // taken again for every one of them (the end of a job trims it).
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
    install_runtime();
    install_parameters();
    install_frames();
    install_printing();
    install_lpd();
    install_thinprint();
    install_network();
    install_dhcp();
    install_discovery();
    install_dns();
    install_tls(); // before the web services ask for the TLS provider
    install_web();
    install_web_upload();
    install_web_status();
    install_web_config();
    install_snmp();
    install_ipp();
    install_ftp();
    install_pop3();
    install_mail();
    install_mdns();
    install_usbsrv();
    install_ipsec();
    install_enpc();
    install_wifi();
    install_firmware(); // after the network's listeners (stop)
    daemon_main(argc, argv);
}
