// The keepers of the alert lists of printers that keep their own.
#include "web/port_alert_cells.h"

namespace {

// Keeps one process-wide list of keepers and routes both queries, a port's alert lines and the
// text for a code, to the keeper added first. Keepers added later stay in the list but are not
// asked.
Node& cell_list() {
    static Node* head = new Node; // never destroyed: writers may outlive static destruction
    return *head;
}

PortAlertCell* first_cell() {
    Node& head = cell_list();
    return head.empty() ? nullptr : static_cast<PortAlertCell*>(head.next);
}

} // namespace

bool port_alert_cell_add(PortAlertCell* cell) {
    return Node::append(&cell_list(), cell);
}

void port_alert_cells_clear() {
    cell_list().clear();
}

int port_alert_cell_write(int port, char* buffer, size_t capacity) {
    PortAlertCell* cell = first_cell();
    if (capacity == 0 || !cell || !cell->build) return -1;
    buffer[0] = '\0';
    int length = cell->build(port, buffer, capacity);
    if (length < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // The keeper may report a length beyond the buffer: with a capacity of 100, a result of 150
    // becomes 99, which leaves room for the NUL.
    if (static_cast<size_t>(length) >= capacity) length = static_cast<int>(capacity - 1);
    buffer[length] = '\0';
    return length;
}

const char* port_alert_text(int port, int code) {
    PortAlertCell* cell = first_cell();
    return cell && cell->alert_text ? cell->alert_text(port, code) : nullptr;
}
