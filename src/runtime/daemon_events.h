// Events of the daemon's own loop and board that later subsystems listen to. Listeners run in
// the kernel context (not in a task) and must not block.
#pragma once
#include "runtime/events.h"

// Main loop, after a pass that ran a task and before the dispatcher's wait: work the task may
// have queued is seen before the loop sleeps.
extern EventList g_loop_after_task;
// Main loop, after every dispatcher pass and before the next task runs.
extern EventList g_loop_after_poll;
// A short press of the function button (WPS push-button run, the status page).
extern EventList g_button_pressed;
// Start-up found the device's key and certificate (or a certificate request) missing.
extern EventList g_certificates_missing;
