// The orderly stop's steps: each subsystem adds its own under a phase, and the shutdown task
// runs them phase by phase (in the order added within one phase) around its own work.
#pragma once
#include "runtime/step_list.h"

enum class StopPhase : int {
    Cancel,   // refuse what is arriving (firmware images), stop listening
    Wireless, // end the Wi-Fi association
    Ports,    // stop the printer ports
    JobTable, // write the job table
    // the shutdown task sets the board's stop state and waits for the parameter partition
    Announcements,  // say goodbye on the local network (mDNS)
    Ipsec,          // stop the key exchange daemon
    Sockets,        // close every socket
    WirelessThread, // end the Wi-Fi thread
    Network,        // take the interfaces down
    PrinterStatus,  // give printer status channels back
    // the shutdown task signals the board; after a firmware write the process ends here
    Frames, // stop building frames
    // the shutdown task closes the partition and the board, marks the warm start and exits
    Count
};

using StopStep = PhasedStep<StopPhase>;

// Adds a step (kept by the caller for the process's life); false when it is already added.
bool stop_step_add(StopStep* step);
// Runs the steps of the phases first to last, both included.
void stop_steps_run(StopPhase first, StopPhase last);
// Forgets every step (tests).
void stop_steps_clear();
