// The SNMP wiring fills the web tier's alert-list keeper: the notification pages offer the
// printer-side channel's alerts and counters, the status page lists the active alerts. Run in a
// child process: the install adds start steps and listeners for the process's life.
#include "app/install.h"
#include "snmp/mib_handlers.h"
#include "snmp/printer_channel.h"
#include "pages/status_blocks.h"

#include <cstring>

#include "in_child.h"

namespace {

bool keeper_answers() {
    install_snmp();
    PrtchanAlert* alert = prtchan_alert(1, 9);
    alert->code = 9;
    alert->text = "Toner low";
    alert->present = 1;
    alert->present_known = 1;
    const char* text = port_alert_text(1, 9);
    char lines[256];
    return text && strcmp(text, "Toner low") == 0 && !port_alert_text(1, 5) &&
           !port_alert_text(0, 9) &&
           status_port_block_write(STATUS_BLOCK_PORT_ALERTS, 1, lines, sizeof lines) > 0 &&
           strstr(lines, "Toner low");
}

// The counter names come from the port's counter table while a counter is in use.
bool counter_reader_answers() {
    install_snmp();
    PrtchanCounter* counter = prtchan_counter(1, 2);
    counter->index = 2;
    counter->name = "Colour pages";
    const char* text = port_counter_text(1, 2);
    return text && strcmp(text, "Colour pages") == 0 && !port_counter_text(1, 0) &&
           !port_counter_text(0, 2) && !port_counter_text(1, 4);
}

} // namespace

TEST(InstallSnmp, FillsTheAlertListKeeperOfTheWebPages) {
    expect_in_child(keeper_answers);
}

TEST(InstallSnmp, FillsTheCounterReaderOfTheWebPages) {
    expect_in_child(counter_reader_answers);
}
