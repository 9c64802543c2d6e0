// Waiters for a printer port: the tasks whose jobs wait for a busy port, in the order they came.
#include "printing/lp/lp_internal.h"

namespace {

Node g_waiters[CLAIM_COUNT]; // one queue per printer port, oldest first

PortWaiter* first_of(int port) {
    Node* head = &g_waiters[port];
    return head->empty() ? nullptr : static_cast<PortWaiter*>(head->next);
}

} // namespace

void port_wait_join(PortWaiter* waiter, int index, uint32_t mode) {
    waiter->task = task_current_id();
    waiter->port = lp_claim_port(index, (mode & OPEN_PHYSICAL) ? 1 : 0);
    if (waiter->port >= 0) Node::append(&g_waiters[waiter->port], waiter);
}

void port_wait_leave(PortWaiter* waiter) {
    if (!waiter->linked) return;
    int port = waiter->port;
    bool was_first = first_of(port) == waiter;
    waiter->unlink();
    PortWaiter* next = first_of(port);
    // The next one tries at once: the port need not wait for its release.
    if (was_first && next && port_claim(port)->owner == CLAIM_FREE)
        task_signal(next->task, EV_PORT_FREED);
}

bool port_wait_first(const PortWaiter* waiter) {
    return !waiter->linked || first_of(waiter->port) == waiter;
}

int port_waiting(int printer) {
    int port = lp_claim_port(printer, 0);
    if (port < 0) return 0;
    int n = 0;
    Node* head = &g_waiters[port];
    for (Node* node = head->next; node != head; node = node->next)
        ++n;
    return n;
}

void port_waiters_reset() {
    for (Node& head : g_waiters)
        head.init_head();
}

bool port_wait_turn(int port, int task) {
    PortWaiter* first = first_of(port);
    return !first || first->task == task;
}
