// Job events: the listener list and each listener's ring of at most 8 events; the job-ended
// event list.
#include "printing/jobs/job_internal.h"

EventList g_job_ended;

namespace {

constexpr int RING_SLOTS = 9;
constexpr int RING_EVENTS = 8;

Node& listeners() {
    static Node head; // constructed on first use, so static initialisers may add to it
    return head;
}

} // namespace

void JobListener::post(const JobEvent& event) {
    if (count < RING_EVENTS) {
        ring[wpos] = event;
        wpos = (wpos + 1) % RING_SLOTS;
        ++count;
    }
    if (task_id == -1)
        task_id = task_create(entry, stack_arg, 0, 0, name); // -1 again: the next post retries
    else
        task_mailbox_post(task_id, 0);
}

const JobEvent* JobListener::take() {
    if (count == 0) return nullptr;
    const JobEvent* event = &ring[rpos];
    rpos = (rpos + 1) % RING_SLOTS;
    --count;
    return event;
}

Node* job_listener_list() {
    return &listeners();
}

void job_listener_add(Node* list, JobListener* listener) {
    Node::append(list, listener);
}

void job_post_event(int32_t new_state, int32_t old_state, uint32_t id) {
    if (new_state == old_state) return;
    Node* head = &listeners();
    JobEvent event{id, new_state};
    for (Node* node = head->next; node != head; node = node->next)
        static_cast<JobListener*>(node)->post(event);
}
