// The FTP server: its reply table at start-up and its services once the address is up.
#include "app/install.h"

#include "ftp/ftp.h"
#include "net/ipconfig/ipconfig.h"
#include "runtime/start_steps.h"

void install_ftp() {
    static StartStep tables{
        .phase = StartPhase::Buffers, .name = "ftp replies", .run = ftp_init_replies};
    start_step_add(&tables);
    static AddressStep services{
        .phase = AddressPhase::Services, .name = "ftp", .run = ftp_services_register};
    address_step_add(&services);
}
