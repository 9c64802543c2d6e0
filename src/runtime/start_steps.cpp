// The start-up's step list.
#include "runtime/start_steps.h"

namespace {

// Keeps start steps in one list built on first use, so static initializers can add.
StepList<StartPhase>& start_list() {
    static StepList<StartPhase> list;
    return list;
}

} // namespace

bool start_step_add(StartStep* step) {
    return start_list().add(step);
}

void start_steps_run() {
    // Count follows Ready, so this inclusive range covers every phase.
    start_list().run(StartPhase::Process, StartPhase::Count);
}

void start_steps_clear() {
    start_list().clear();
}
