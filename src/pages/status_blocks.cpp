// The status blocks that later subsystems add, and the mail poll request.
#include "pages/status_blocks.h"

EventList g_mail_poll_request;

namespace {

Node& block_list() {
    static Node* head = new Node; // never destroyed: blocks may outlive static destruction
    return *head;
}

} // namespace

bool status_block_add(StatusBlock* block) {
    return Node::append(&block_list(), block);
}

void status_blocks_clear() {
    block_list().clear();
}

int status_block_write(int kind, char* buffer, size_t capacity, int mode) {
    Node& head = block_list();
    for (Node* n = head.next; n != &head; n = n->next) {
        StatusBlock* block = static_cast<StatusBlock*>(n);
        if (block->kind != kind || !block->build) continue;
        if (capacity == 0) return 0;
        buffer[0] = '\0';
        int length = block->build(buffer, capacity, mode);
        if (length < 0) {
            buffer[0] = '\0';
            return -1;
        }
        if (static_cast<size_t>(length) >= capacity) length = static_cast<int>(capacity - 1);
        buffer[length] = '\0';
        return length;
    }
    return -1;
}
