// Registries: a list that a lower subsystem owns and later subsystems add entries to, instead of
// a slot in its header that a later subsystem fills; each entry is kept by its adder for the
// process's life. A query asks the first entry, in the order added, that fills the slot it
// needs; with none the owner gives its documented answer. A registry whose queries answer from
// one source (its first entry, or entries of a single slot) is made single: it takes one entry
// and refuses (with a message) a second, which would otherwise never be asked. A registry
// lives in static storage.
#pragma once
#include <cstdio>

#include "kernel/kernel.h"

template <typename Entry> class Registry {
  public:
    Registry() = default;
    // A single registry; `what` names its entries in the refusal message.
    explicit Registry(const char* what) : single_(what) {}
    // Adds an entry at the end; false when it is already on a list, or when the registry is
    // single and holds an entry.
    bool add(Entry* entry) {
        if (single_ && !empty()) {
            fprintf(stderr, "registry: a second %s refused\n", single_);
            return false;
        }
        return Node::append(head_, entry);
    }
    void remove(Entry* entry) { entry->unlink(); }
    // Forgets every entry (tests).
    void clear() { head_->clear(); }
    bool empty() const { return head_->empty(); }
    // The first entry added, or null.
    const Entry* first() const {
        return head_->empty() ? nullptr : static_cast<const Entry*>(head_->next);
    }
    // The first entry, in the order added, whose slot (a function or a pointer) is set; null
    // when none has it.
    template <typename Slot> const Entry* first_with(Slot Entry::*slot) const {
        for (const Node* n = head_->next; n != head_; n = n->next) {
            const auto* entry = static_cast<const Entry*>(n);
            if (entry->*slot) return entry;
        }
        return nullptr;
    }
    // Runs `visit` on every entry, in the order added.
    template <typename Visit> void each(Visit visit) const {
        for (const Node* n = head_->next; n != head_; n = n->next)
            visit(*static_cast<const Entry*>(n));
    }

  private:
    Node* head_ = new Node;        // never destroyed: entries may outlive static destruction
    const char* single_ = nullptr; // set for a single registry
};
