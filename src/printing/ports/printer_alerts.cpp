// The followers of the printers' own alerts and counters.
#include "printing/ports/printer_alerts.h"

namespace {

Node& followers() {
    static Node* head = new Node; // never destroyed: followers may outlive static destruction
    return *head;
}

template <typename Visit> void each_follower(Visit visit) {
    Node& head = followers();
    for (Node* node = head.next; node != &head; node = node->next)
        visit(*static_cast<const PrinterAlertFollower*>(node));
}

} // namespace

bool printer_alert_follower_add(PrinterAlertFollower* follower) {
    return Node::append(&followers(), follower);
}

void printer_alert_followers_clear() {
    followers().clear();
}

bool printer_alert_wanted(int port, int code) {
    bool wanted = false;
    each_follower([&](const PrinterAlertFollower& f) {
        wanted = wanted || (f.wants_alert && f.wants_alert(port, code));
    });
    return wanted;
}

bool printer_counter_wanted(int port, int index) {
    bool wanted = false;
    each_follower([&](const PrinterAlertFollower& f) {
        wanted = wanted || (f.wants_counter && f.wants_counter(port, index));
    });
    return wanted;
}

void printer_alert_report(const PrinterAlertReport& report) {
    each_follower([&](const PrinterAlertFollower& f) {
        if (f.alert) f.alert(report);
    });
}

void printer_counter_report(const PrinterCounterReport& report) {
    each_follower([&](const PrinterAlertFollower& f) {
        if (f.counter) f.counter(report);
    });
}
