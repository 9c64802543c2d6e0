// Intrusive doubly linked list node and list head.
#include "kernel/kernel.h"

#include <cstdio>

// A fresh node points at itself, which is also how an empty list head looks.
Node::Node() : next(this), prev(this), linked(0) {}

Node::~Node() {
    unlink();
}

void Node::init_head() {
    next = this;
    prev = this;
}

// A node sits on one list at a time: linking it again is refused before any pointer changes, so
// the list it is on stays whole.
bool Node::link(Node* new_next, Node* new_prev) {
    if (linked) {
        fprintf(stderr, "Node::%s()%p: %p,%p,%p (%p,%p,%p) already linked (%s)\n", "link",
                static_cast<void*>(this), static_cast<void*>(next), static_cast<void*>(prev),
                reinterpret_cast<void*>(linked), static_cast<void*>(new_next),
                static_cast<void*>(this), static_cast<void*>(new_prev),
                task_name(task_current_id()));
        return false;
    }
    next = new_next;
    prev = new_prev;
    new_prev->next = this;
    new_next->prev = this;
    linked = reinterpret_cast<intptr_t>(this);
    return true;
}

void Node::unlink() {
    // Repeated calls do nothing, so callers such as task_exit() need not know whether a node is on
    // a list.
    if (!linked) return;
    prev->next = next;
    next->prev = prev;
    next = this;
    prev = this;
    linked = 0;
}

// The list is a ring, so head->prev is the last node; on an empty list it is the head itself,
// which becomes both neighbours.
bool Node::append(Node* head, Node* node) {
    return node->link(head, head->prev);
}

void Node::clear() {
    // Each pass takes off the first node, until the head points at itself again; a null next also
    // ends the loop.
    while (next != this && next != nullptr) {
        Node* first = next;
        if (first->linked) {
            first->unlink();
        } else { // a foreign node that is not marked: take it out all the same
            next = first->next;
            next->prev = this;
            first->next = first;
            first->prev = first;
        }
    }
}

void Node::destroy_list() {
    clear();
    unlink();
    init_head();
}
