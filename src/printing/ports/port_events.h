// Port events that only a few subsystems follow, kept apart from ports.h so that adding one
// does not touch every user of the ports.
#pragma once
#include "runtime/events.h"

// The active port object of a port was set (argument: port index): a session or a printer came,
// went, or finished connecting. Tasks that serve a port's channels wait for it instead of polling.
extern EventList g_port_object_changed;
