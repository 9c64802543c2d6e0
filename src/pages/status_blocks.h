// What the status pages show on behalf of later subsystems: the blocks the mail part and the
// mDNS responder fill (in text or HTML form), the alert lists of printers that keep their own
// (ZELO printers: a port's active alerts, the names of the alerts in use for the notification
// pages' checkboxes and of the counters in use for the mail notification pages' counter select),
// and the request to poll the mail box now.
#pragma once
#include <cstddef>

#include "kernel/kernel.h"
#include "runtime/events.h"

enum StatusBlockKind : int {
    STATUS_BLOCK_MAIL = 1,
    STATUS_BLOCK_BONJOUR = 2,
    STATUS_BLOCK_PORT_ALERTS = 3, // one printer port's lines of active alerts (HTML)
};
constexpr int STATUS_BLOCK_HTML = 2; // mode of the HTML form; any other mode but 1 is text

// One block, kept by the subsystem that adds it for the process's life.
struct StatusBlock : Node {
    int kind = 0;
    // Writes at most capacity bytes (NUL included) in the mode; returns the length written,
    // or -1 when it has no form for that mode (the page then shows the text form).
    int (*build)(char* buffer, size_t capacity, int mode) = nullptr;
    // A block of one printer port gives this instead: the port's lines within capacity (NUL
    // included), their length (0: nothing to show), or -1 when it has none for that port.
    int (*build_port)(int port, char* buffer, size_t capacity) = nullptr;
    // The alert lists' block also names alert `code` of the port's table while that code is
    // in use; null when it is not or the port has no table.
    const char* (*alert_text)(int port, int code) = nullptr;
    // ... and names counter `index` (0 to 3) of the port's counter table while it is in use;
    // null when it is not or the port has no table.
    const char* (*counter_text)(int port, int index) = nullptr;
};
// Adds a block, the one shown for its kind; false (with a message) when a block of that kind
// is already added.
bool status_block_add(StatusBlock* block);
// Forgets every block (tests).
void status_blocks_clear();
// The block of that kind into buffer; its length, or -1 when no subsystem gave one (or it has
// no form for the mode).
int status_block_write(int kind, char* buffer, size_t capacity, int mode);
// The block of that kind for one printer port; its length, or -1 when no subsystem gave one
// (or it has none for the port).
int status_port_block_write(int kind, int port, char* buffer, size_t capacity);
// The description of alert `code` (1 to 63) of the port's table, from the first alert lists'
// block that names alerts; null when the code is not in use or no block names alerts.
const char* port_alert_text(int port, int code);
// The name of counter `index` (0 to 3) of the port's counter table, from the first alert lists'
// block that names counters; null when the counter is not in use or no block names counters.
const char* port_counter_text(int port, int index);

// "Poll the mail box now" from the web page: the mail task listens. Fired with 0.
extern EventList g_mail_poll_request;
