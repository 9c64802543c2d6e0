// The steps of later subsystems that run when the address comes up, kept sorted by phase.
#include "net/ipconfig/ipconfig.h"

EventList g_ip_address_changed;

namespace {

Node& step_list() {
    static Node* head = new Node; // never destroyed: steps may outlive static destruction
    return *head;
}

AddressStep* as_step(Node* node) {
    return static_cast<AddressStep*>(node);
}

} // namespace

bool address_step_add(AddressStep* step) {
    if (step->linked) return false;
    Node& head = step_list();
    Node* before = &head; // insert before the first step of a later phase
    for (Node* n = head.next; n != &head; n = n->next) {
        if (as_step(n)->phase > step->phase) {
            before = n;
            break;
        }
    }
    return step->link(before, before->prev);
}

void address_steps_run(AddressPhase phase) {
    Node& head = step_list();
    for (Node* n = head.next; n != &head; n = n->next) {
        AddressStep* step = as_step(n);
        if (step->phase == phase && step->run) step->run();
    }
}

void address_steps_clear() {
    Node& head = step_list();
    while (!head.empty())
        head.next->unlink();
}
