// The mail sender's wiring: the printer status mail task, the mail block of the service page
// and the accounting task once the address is up.
#include "app/install.h"

#include "mail/accounting.h"
#include "mail/mail.h"
#include "mail/status_mail.h"
#include "net/ipconfig/ipconfig.h"
#include "printing/lp/lp.h"
#include "runtime/start_steps.h"

namespace {
void pages() {
    mail_pages_register();
}
} // namespace

void install_mail() {
    mail_context_init(&g_mail); // the connection records' modes and the start states
    prt_status_mail_entry = status_mail_task;
    static StartStep page{{}, StartPhase::Buffers, "mail page", pages};
    start_step_add(&page);
    static AddressStep accounting{{}, AddressPhase::Late, "accounting", accounting_start};
    address_step_add(&accounting);
}
