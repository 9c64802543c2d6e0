// The printer port row of status/pport.html for printers that keep their own alert list (ZELO
// printers): the subsystem that keeps the list writes a port's lines of active alerts.
#pragma once
#include <cstddef>

#include "kernel/kernel.h"

// One writer, kept by the subsystem that adds it for the process's life.
struct PortAlertCell : Node {
    // Writes the HTML lines of the port's active alerts within capacity (NUL included): their
    // length (0: none active), or -1 when it keeps no alert list for that port.
    int (*build)(int port, char* buffer, size_t capacity) = nullptr;
};
// Adds a writer; the first one added answers. False when already added.
bool port_alert_cell_add(PortAlertCell* cell);
// Forgets every writer (tests).
void port_alert_cells_clear();
// The lines of the port into buffer: their length, or -1 without a writer for that port.
int port_alert_cell_write(int port, char* buffer, size_t capacity);
