// Registries: a tier keeps a list of entries that later subsystems add, instead of a slot in
// its header that a later subsystem fills. Queries go to the first entry, in the order added,
// that has the slot they need; an empty registry leaves the owner's "absent" behaviour.
#pragma once
#include "kernel/kernel.h"

// The first entry after `head`, in the order added, whose slot is set; null when none has it.
template <typename Entry, typename Slot>
Entry* node_first_with(const Node* head, Slot Entry::*slot) {
    for (Node* n = head->next; n != head; n = n->next) {
        auto* entry = static_cast<Entry*>(n);
        if (entry->*slot) return entry;
    }
    return nullptr;
}

template <typename Entry> class Registry {
  public:
    // Adds an entry (kept by the caller for the process's life); false when already added.
    bool add(Entry* entry) { return Node::append(head_, entry); }
    // Takes an entry out again (tests, or a subsystem that goes away).
    static void remove(Entry* entry) { entry->unlink(); }
    // The first entry added, or null.
    Entry* first() const { return head_->empty() ? nullptr : static_cast<Entry*>(head_->next); }
    template <typename Slot> Entry* with(Slot Entry::*slot) const {
        return node_first_with(head_, slot);
    }
    // Runs `visit` on every entry, in the order added.
    template <typename Visit> void each(Visit visit) const {
        for (Node* n = head_->next; n != head_; n = n->next)
            visit(static_cast<Entry*>(n));
    }
    bool empty() const { return head_->empty(); }

  private:
    Node* head_ = new Node; // never destroyed: entries may outlive static destruction
};
