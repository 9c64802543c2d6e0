// The mail wiring follows the alerts and counters that printers report themselves: the printer
// is asked for those a recipient's list names. Run in a child process: the install adds start
// steps and listeners for the process's life.
#include "app/install.h"
#include "params/params.h"
#include "printing/ports/printer_alerts.h"

#include "in_child.h"

namespace {

void list_alert_and_counter() {
    static char alerts[] = "5";
    g_params.nf[0].mail_list1 = alerts;
    g_params.nf[0].mAccPCnt2 = 1;
    g_params.nf[0].mAccPCntIdx2 = 3;
}

} // namespace

TEST(InstallMail, FollowsThePrintersOwnAlertsAndCounters) {
    expect_in_child([] {
        list_alert_and_counter();
        bool before = !printer_alert_wanted(0, 5) && !printer_counter_wanted(0, 3);
        install_mail();
        return before && printer_alert_wanted(0, 5) && !printer_alert_wanted(0, 6) &&
               printer_counter_wanted(0, 3) && !printer_counter_wanted(0, 2);
    });
}
