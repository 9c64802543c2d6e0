// The steps of later subsystems that run when the address comes up, kept sorted by phase.
#include "net/ipconfig/ipconfig.h"

EventList g_ip_address_changed;

namespace {

StepList<AddressPhase>& address_list() {
    static StepList<AddressPhase> list;
    return list;
}

} // namespace

bool address_step_add(AddressStep* step) {
    return address_list().add(step);
}

void address_steps_run(AddressPhase phase) {
    address_list().run(phase, phase);
}

void address_steps_clear() {
    address_list().clear();
}
