// The alert lists of printers that keep their own (ZELO printers), as the web pages show them:
// the subsystem that keeps the lists writes a port's active alerts for the printer port row of
// status/pport.html and names the alerts in use for the notification pages' checkboxes.
#pragma once
#include <cstddef>

#include "kernel/kernel.h"

// One keeper of alert lists, added for the process's life.
struct PortAlertCell : Node {
    // Writes the HTML lines of the port's active alerts within capacity (NUL included): their
    // length (0: none active), or -1 when it keeps no alert list for that port.
    int (*build)(int port, char* buffer, size_t capacity) = nullptr;
    // The description of alert `code` of the port's table while that code is in use; null
    // when it is not or the port has no table.
    const char* (*alert_text)(int port, int code) = nullptr;
};
// Adds a keeper; the first one added answers. False when already added.
bool port_alert_cell_add(PortAlertCell* cell);
// Forgets every keeper (tests).
void port_alert_cells_clear();
// The lines of the port into buffer: their length, or -1 without a writer for that port.
int port_alert_cell_write(int port, char* buffer, size_t capacity);
// The description of alert `code` (1 to 63) of the port's table; null when the code is not in
// use, or when no keeper names alerts.
const char* port_alert_text(int port, int code);
