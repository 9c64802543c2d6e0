// The orderly stop's step list.
#include "runtime/stop_steps.h"

namespace {

// Keeps stop steps in one list, built by whichever call comes first.
StepList<StopPhase>& stop_list() {
    static StepList<StopPhase> list;
    return list;
}

} // namespace

bool stop_step_add(StopStep* step) {
    return stop_list().add(step);
}

void stop_steps_run(StopPhase first, StopPhase last) {
    // Steps stay linked, so repeating a range reruns them.
    stop_list().run(first, last);
}

void stop_steps_clear() {
    stop_list().clear();
}
