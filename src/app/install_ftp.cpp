// The FTP server: its reply table at start-up and its services once the address is up.
#include "app/install.h"

#include "ftp/ftp.h"
#include "net/ipconfig/ipconfig.h"
#include "runtime/start_steps.h"

void install_ftp() {
    static StartStep tables{{}, StartPhase::Buffers, "ftp replies", ftp_init_replies};
    start_step_add(&tables);
    static AddressStep services{{}, AddressPhase::Services, "ftp", ftp_services_register};
    address_step_add(&services);
}
