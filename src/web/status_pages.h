// The "Status" section of the web interface: general, printer ports, Bonjour, mail, job
// history and IPv6 pages, the actions that clear the history and poll the mail box, the
// printer status lines of a status word and the Wi-Fi quality of a signal level.
#pragma once
#include <cstddef>
#include <cstdint>

struct HttpConnection;
struct TextOut;

int status_general_page(HttpConnection& connection);
int status_pport_page(HttpConnection& connection);
int status_bonjour_page(HttpConnection& connection);
int status_mail_page(HttpConnection& connection);
int status_jobs_page(HttpConnection& connection);
int status_ipv6_page(HttpConnection& connection);
// Resets every finished job record, saves the table, answers with the job history page.
int cgi_clrhistory(HttpConnection& connection);
// Asks the mail task to poll now, answers with the mail configuration page.
int cgi_pop3now(HttpConnection& connection);
// The "Clean up history" form (to cgibin/clrhistory in the request's language).
int clear_history_button(const HttpConnection& connection, char* destination);

// Percentage of a Wi-Fi signal level in dBm.
int rssi_to_quality(int dbm);
// The printer status lines of a status word: "OK" for 0, else one line per set bit (the
// error bits in red).
void printer_status_lines(TextOut& out, uint16_t status_word);

// Registers the generators of the status pages and their actions.
void status_pages_register();
