// Event lists: the tier that owns an event keeps one EventList for it, and later subsystems
// add listeners instead of filling a slot in the lower tier's header. Listeners run in the
// order added, in the firing task, and may not add or remove listeners of the same list while
// it fires.
#pragma once
#include <cstdint>

#include "kernel/kernel.h"

struct Listener : Node {
    void (*notify)(intptr_t arg) = nullptr;
};

struct EventList {
    Node listeners;
};

// Adds a listener (kept by the caller for the process's life); false when already added.
bool event_listen(EventList& list, Listener* listener);
// Removes a listener (tests, or a subsystem that goes away).
void event_unlisten(Listener* listener);
// Tells every listener, in the order added.
void event_fire(EventList& list, intptr_t arg);
// True when nobody listens.
bool event_quiet(const EventList& list);
