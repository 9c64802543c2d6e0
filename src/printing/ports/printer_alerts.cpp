// The followers of the printers' own alerts and counters.
#include "printing/ports/printer_alerts.h"

#include "kernel/registry.h"

namespace {

// Built on the first call, so a follower can be added even while another file's statics are still
// being initialised.
Registry<PrinterAlertFollower>& followers() {
    static Registry<PrinterAlertFollower> list;
    return list;
}

} // namespace

bool printer_alert_follower_add(PrinterAlertFollower* follower) {
    return followers().add(follower);
}

void printer_alert_followers_clear() {
    followers().clear();
}

bool printer_alert_wanted(int port, int code) {
    bool wanted = false;
    followers().each([&](const PrinterAlertFollower& f) {
        // After the first yes the walk goes on, but no later follower is asked: with answers no,
        // yes, the third's function isn't called.
        wanted = wanted || (f.wants_alert && f.wants_alert(port, code));
    });
    return wanted;
}

bool printer_counter_wanted(int port, int index) {
    bool wanted = false;
    followers().each([&](const PrinterAlertFollower& f) {
        wanted = wanted || (f.wants_counter && f.wants_counter(port, index));
    });
    return wanted;
}

void printer_alert_report(const PrinterAlertReport& report) {
    // wants_alert isn't consulted here, so a follower must check port and code itself.
    followers().each([&](const PrinterAlertFollower& f) {
        if (f.alert) f.alert(report);
    });
}

void printer_counter_report(const PrinterCounterReport& report) {
    followers().each([&](const PrinterAlertFollower& f) {
        // Likewise unfiltered: a follower that wants only counter 2 is also handed reports for
        // counter 0.
        if (f.counter) f.counter(report);
    });
}
