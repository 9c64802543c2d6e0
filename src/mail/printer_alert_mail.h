// The mails of the alerts and counters that a printer keeps itself (ZELO printers): an alert
// goes to each recipient whose alert list for the port has it, a counter to each recipient
// whose page-counter mail follows it. Texts from the printer reach a subject or a body line
// only as single lines.
#pragma once
#include <cstddef>

struct PrinterAlertReport;
struct PrinterCounterReport;

// Whether a recipient's alert list of the port has the code / a recipient's page-counter mail
// follows the counter (the printer is asked to report those).
bool printer_alert_mail_wanted(int port, int code);
bool printer_counter_mail_wanted(int port, int index);

// Subject (NUL-terminated, at the start of block) and body (*body, *body_length) of recipient
// k's (1 or 2) mail for the alert; false when that recipient gets none.
bool printer_alert_mail_compose(const PrinterAlertReport& report, int k, char* block, size_t size,
                                const char** body, size_t* body_length);
// The same for the counter.
bool printer_counter_mail_compose(const PrinterCounterReport& report, int k, char* block,
                                  size_t size, const char** body, size_t* body_length);

// Mails the alert / the counter to each recipient that gets it.
void printer_alert_mail(const PrinterAlertReport& report);
void printer_counter_mail(const PrinterCounterReport& report);
