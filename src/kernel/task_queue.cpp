// Per-task message queue, record queue and mailbox.
#include "kernel/task_internal.h"

using namespace kernel_detail;

namespace {

void message_put(TaskSlot* slot, TaskMessage message) {
    slot->messages[slot->msg_wpos] = message;
    slot->msg_wpos = (slot->msg_wpos + 1) % TASK_QUEUE_LEN;
    ++slot->msg_count;
}

TaskMessage message_take(TaskSlot* slot) {
    TaskMessage message = slot->messages[slot->msg_rpos];
    slot->msg_rpos = (slot->msg_rpos + 1) % TASK_QUEUE_LEN;
    --slot->msg_count;
    return message;
}

} // namespace

void task_post(int id, uint32_t type, uint32_t value) {
    TaskSlot* slot = live_slot(id);
    if (!slot) return;
    if (slot->msg_count < TASK_QUEUE_LEN) message_put(slot, TaskMessage{type, value});
    task_signal(id, EV_MESSAGE); // a full queue drops the message, the bit still wakes
}

int32_t task_receive(uint32_t type, int32_t timeout) {
    TaskSlot* slot = g_current;
    if (!slot) return -1;
    for (;;) {
        // One full pass over what is queued now: the first match is taken, every other
        // message goes back behind in its order, so the queue keeps its order.
        bool found = false;
        uint32_t value = 0;
        for (int n = slot->msg_count; n > 0; --n) {
            TaskMessage message = message_take(slot);
            if (!found && (type == 0 || message.type == type)) {
                found = true;
                value = message.value;
                continue;
            }
            message_put(slot, message);
        }
        if (found) return static_cast<int32_t>(value);
        uint32_t got = task_wait(EV_MESSAGE | EV_JOB_CANCEL, timeout);
        if (!(got & EV_MESSAGE)) return -1;
    }
}

int task_post_record(int id, const Buffer* record) {
    TaskSlot* slot = live_slot(id);
    if (!slot || !record) return 0;
    if (slot->rec_count >= TASK_QUEUE_LEN || record->length == 0) return 0;
    slot->records[slot->rec_wpos] = *record;
    slot->rec_wpos = (slot->rec_wpos + 1) % TASK_QUEUE_LEN;
    slot->rec_bytes += record->length;
    ++slot->rec_count;
    task_signal(id, EV_RECORD);
    return 1;
}

int task_get_record(Buffer* record) {
    TaskSlot* slot = g_current;
    if (!slot || !record || slot->rec_count == 0) return 0;
    *record = slot->records[slot->rec_rpos];
    slot->rec_rpos = (slot->rec_rpos + 1) % TASK_QUEUE_LEN;
    slot->rec_bytes -= record->length;
    --slot->rec_count;
    return 1;
}

void task_mailbox_post(int id, intptr_t word) {
    TaskSlot* slot = live_slot(id);
    if (!slot) return;
    slot->mailbox = word;
    task_signal(id, EV_MESSAGE);
}
