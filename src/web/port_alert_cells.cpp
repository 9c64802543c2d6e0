// The writers of the alert lines of printers that keep their own alert list.
#include "web/port_alert_cells.h"

namespace {

Node& cell_list() {
    static Node* head = new Node; // never destroyed: writers may outlive static destruction
    return *head;
}

} // namespace

bool port_alert_cell_add(PortAlertCell* cell) {
    return Node::append(&cell_list(), cell);
}

void port_alert_cells_clear() {
    cell_list().clear();
}

int port_alert_cell_write(int port, char* buffer, size_t capacity) {
    Node& head = cell_list();
    if (capacity == 0 || head.empty()) return -1;
    PortAlertCell* cell = static_cast<PortAlertCell*>(head.next);
    if (!cell->build) return -1;
    buffer[0] = '\0';
    int length = cell->build(port, buffer, capacity);
    if (length < 0) {
        buffer[0] = '\0';
        return -1;
    }
    if (static_cast<size_t>(length) >= capacity) length = static_cast<int>(capacity - 1);
    buffer[length] = '\0';
    return length;
}
