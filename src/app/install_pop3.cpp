// The POP3 client: task "EMail" starts once the address is up.
#include "app/install.h"

#include "mail/mail.h"
#include "mail/pop3.h"
#include "net/ipconfig/ipconfig.h"

namespace {
void email_start() {
    mail_start(&g_mail);
}
} // namespace

void install_pop3() {
    static AddressStep email{.phase = AddressPhase::Late, .name = "EMail", .run = email_start};
    address_step_add(&email);
}
