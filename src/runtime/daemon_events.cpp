// The daemon's own event lists.
#include "runtime/daemon_events.h"

EventList g_loop_after_task;
EventList g_loop_after_poll;
EventList g_button_pressed;
EventList g_certificates_missing;
