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
    static AddressStep start{{}, AddressPhase::Security, "ipsecd", ipsec_start};
    address_step_add(&start);
    static StopStep stop{{}, StopPhase::Ipsec, "stop_racoon", stop_racoon};
    stop_step_add(&stop);
    static StartStep pages{{}, StartPhase::Buffers, "web ipsec pages", ipsec_pages_register};
    start_step_add(&pages);
}
