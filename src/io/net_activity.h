// The network-activity board signal's side in the main loop (net_activity_signal is in socket.h).
#pragma once

// Sends the request that a task's net_activity_signal left for the loop; the dispatcher calls
// it as it polls, so that a task's data reaches the printer before the board hears of it.
void net_activity_flush();
