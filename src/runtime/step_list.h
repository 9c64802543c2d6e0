// Ordered step lists: subsystems add steps under a phase of the owner's enum, and the owner
// runs a range of phases; steps of one phase run in the order added.
#pragma once
#include "kernel/kernel.h"

template <typename Phase> struct PhasedStep : Node {
    Phase phase{};
    const char* name = "";
    void (*run)() = nullptr;
};

template <typename Phase> class StepList {
  public:
    // Adds a step (kept by the caller for the process's life); false when already added.
    bool add(PhasedStep<Phase>* step) {
        if (step->linked) return false;
        Node* before = head_; // insert before the first step of a later phase
        for (Node* n = head_->next; n != head_; n = n->next) {
            if (as_step(n)->phase > step->phase) {
                before = n;
                break;
            }
        }
        return step->link(before, before->prev);
    }
    // Runs the steps of the phases first to last, both included.
    void run(Phase first, Phase last) const {
        for (Node* n = head_->next; n != head_; n = n->next) {
            PhasedStep<Phase>* step = as_step(n);
            if (step->phase >= first && step->phase <= last && step->run) step->run();
        }
    }
    // Forgets every step (tests).
    void clear() { head_->clear(); }

  private:
    static PhasedStep<Phase>* as_step(Node* node) { return static_cast<PhasedStep<Phase>*>(node); }
    Node* head_ = new Node; // never destroyed: steps may outlive static destruction
};
