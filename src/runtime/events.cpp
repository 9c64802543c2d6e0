// Event lists on intrusive list nodes: no allocation when listening or firing.
#include "runtime/events.h"

bool event_listen(EventList& list, Listener* listener) {
    return Node::append(&list.listeners, listener);
}

void event_unlisten(Listener* listener) {
    listener->unlink();
}

void event_fire(EventList& list, intptr_t arg) {
    Node* head = &list.listeners;
    for (Node* n = head->next; n != head; n = n->next) {
        Listener* listener = static_cast<Listener*>(n);
        if (listener->notify) listener->notify(arg);
    }
}

bool event_quiet(const EventList& list) {
    return list.listeners.empty();
}
