// The status blocks that later subsystems add, and the mail poll request.
#include "pages/status_blocks.h"

#include <cstdio>

EventList g_mail_poll_request;

namespace {

Node& block_list() {
    static Node* head = new Node; // never destroyed: blocks may outlive static destruction
    return *head;
}

// The first block of the kind that `has` accepts, or none.
const StatusBlock* first_block(int kind, bool (*has)(const StatusBlock& block)) {
    Node& head = block_list();
    for (Node* n = head.next; n != &head; n = n->next) {
        const StatusBlock* block = static_cast<StatusBlock*>(n);
        if (block->kind == kind && has(*block)) return block;
    }
    return nullptr;
}

// What a builder wrote, cut to the buffer and terminated: its length, or -1 (the buffer then
// holds an empty text).
int terminated(int length, char* buffer, size_t capacity) {
    if (length < 0) {
        buffer[0] = '\0';
        return -1;
    }
    if (static_cast<size_t>(length) >= capacity) length = static_cast<int>(capacity - 1);
    buffer[length] = '\0';
    return length;
}

} // namespace

bool status_block_add(StatusBlock* block) {
    if (first_block(block->kind, [](const StatusBlock&) { return true; })) {
        fprintf(stderr, "status blocks: a second block of kind %d refused\n", block->kind);
        return false;
    }
    return Node::append(&block_list(), block);
}

void status_blocks_clear() {
    block_list().clear();
}

int status_block_write(int kind, char* buffer, size_t capacity, int mode) {
    const StatusBlock* block =
        first_block(kind, [](const StatusBlock& b) { return b.build != nullptr; });
    if (!block) return -1;
    if (capacity == 0) return 0;
    buffer[0] = '\0';
    return terminated(block->build(buffer, capacity, mode), buffer, capacity);
}

int status_port_block_write(int kind, int port, char* buffer, size_t capacity) {
    const StatusBlock* block =
        first_block(kind, [](const StatusBlock& b) { return b.build_port != nullptr; });
    if (!block) return -1;
    if (capacity == 0) return 0;
    buffer[0] = '\0';
    return terminated(block->build_port(port, buffer, capacity), buffer, capacity);
}

const char* port_alert_text(int port, int code) {
    const StatusBlock* block = first_block(
        STATUS_BLOCK_PORT_ALERTS, [](const StatusBlock& b) { return b.alert_text != nullptr; });
    return block ? block->alert_text(port, code) : nullptr;
}

const char* port_counter_text(int port, int index) {
    const StatusBlock* block = first_block(
        STATUS_BLOCK_PORT_ALERTS, [](const StatusBlock& b) { return b.counter_text != nullptr; });
    return block ? block->counter_text(port, index) : nullptr;
}
