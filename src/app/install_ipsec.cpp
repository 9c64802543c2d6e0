// IPsec: the value checks of its parameters, task "ipsecd" once the address is up, the flush
// at shutdown and the IPsec pages of the web interface.
#include "app/install.h"

#include "net/ipconfig/ipconfig.h"
#include "net/ipsec/ipsec.h"
#include "params/params.h"
#include "runtime/start_steps.h"
#include "runtime/stop_steps.h"
#include "web/ipsec_pages.h"

void install_ipsec() {
    static const ParamValueCheck check{ipsec_row_accepts};
    params_value_check_add(&check);
    static AddressStep start{.phase = AddressPhase::Security, .name = "ipsecd", .run = ipsec_start};
    address_step_add(&start);
    static StopStep stop{.phase = StopPhase::Ipsec, .name = "stop_racoon", .run = stop_racoon};
    stop_step_add(&stop);
    static StartStep pages{
        .phase = StartPhase::Buffers, .name = "web ipsec pages", .run = ipsec_pages_register};
    start_step_add(&pages);
}
