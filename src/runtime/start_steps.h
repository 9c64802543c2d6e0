// The start-up's steps: each subsystem adds its own under a phase, and the start-up runs them
// phase by phase (in the order added within one phase) before the main loop.
#pragma once
#include "runtime/step_list.h"

enum class StartPhase : int {
    Process,      // thread, banner, start counters, signal handlers
    Board,        // button probe, board device, clock, board mode
    Options,      // the command line
    Kernel,       // the task kernel, then what needs it before the parameters
    Parameters,   // the parameter file, the directories
    Buffers,      // frame buffers, interface statistics
    Certificates, // key files; the certificate generator when they are missing
    Address,      // the address given on the command line
    Release,      // the software release word
    Ports,        // job table, printer ports and with them the network bring-up
    Language,     // the UI language
    Button,       // the button task
    Agents,       // agents that start without a stored address (SNMP)
    Ready,        // the board's ready signal
    Count
};

using StartStep = PhasedStep<StartPhase>;

// Adds a step (kept by the caller for the process's life); false when it is already added.
bool start_step_add(StartStep* step);
// Runs every step, phase by phase.
void start_steps_run();
// Forgets every step (tests).
void start_steps_clear();
