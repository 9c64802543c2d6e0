// The orderly stop's step list, kept sorted by phase.
#include "runtime/stop_steps.h"

namespace {

Node& step_list() {
    static Node* head = new Node; // never destroyed: steps may outlive static destruction
    return *head;
}

StopStep* as_step(Node* node) {
    return static_cast<StopStep*>(node);
}

} // namespace

bool stop_step_add(StopStep* step) {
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

void stop_steps_run(StopPhase first, StopPhase last) {
    Node& head = step_list();
    for (Node* n = head.next; n != &head; n = n->next) {
        StopStep* step = as_step(n);
        if (step->phase >= first && step->phase <= last && step->run) step->run();
    }
}

void stop_steps_clear() {
    Node& head = step_list();
    while (!head.empty())
        head.next->unlink();
}
