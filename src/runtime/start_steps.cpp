// The start-up's step list, kept sorted by phase.
#include "runtime/start_steps.h"

namespace {

Node& step_list() {
    static Node* head = new Node; // never destroyed: steps may outlive static destruction
    return *head;
}

StartStep* as_step(Node* node) {
    return static_cast<StartStep*>(node);
}

} // namespace

bool start_step_add(StartStep* step) {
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

void start_steps_run() {
    Node& head = step_list();
    for (Node* n = head.next; n != &head; n = n->next) {
        StartStep* step = as_step(n);
        if (step->run) step->run();
    }
}

void start_steps_clear() {
    Node& head = step_list();
    while (!head.empty())
        head.next->unlink();
}
