// The DHCP/BOOTP client starts with the network tasks once the address is up and lets go of
// its sockets when the stop begins.
#include "app/install.h"

#include "net/dhcp/dhcp.h"
#include "net/ipconfig/ipconfig.h"
#include "runtime/stop_steps.h"

void install_dhcp() {
    static AddressStep client{.phase = AddressPhase::Tasks, .name = "bootp", .run = dhcp_start};
    address_step_add(&client);
    static StopStep stop{.phase = StopPhase::Cancel, .name = "bootp", .run = dhcp_stop};
    stop_step_add(&stop);
}
