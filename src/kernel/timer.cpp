// The one timer list, kept in ascending order of deadline.
#include "kernel/kernel.h"

#include <climits>

namespace {

// Emptied at process exit so that no node is left pointing at it.
struct TimerListHead {
    Node head;
    ~TimerListHead() { head.destroy_list(); }
};

} // namespace

Node* timer_list() {
    static TimerListHead list;
    return &list.head;
}

void timer_arm(Timer* timer, Ticks timeout) {
    timer->timeout = timeout;
    timer->deadline = clock_ticks() + timeout;
    timer->unlink();
    Node* head = timer_list();
    // From the latest: a timer armed for now plus a time-out mostly goes at or near the end.
    // Equal deadlines keep their arming order: insert behind the last one not later.
    Node* pos = head->prev;
    while (pos != head && static_cast<Timer*>(pos)->deadline > timer->deadline)
        pos = pos->prev;
    timer->link(pos->next, pos);
}

void timer_list_run(Node* head, Ticks now) {
    Node* node = head->next;
    while (node != head && static_cast<Timer*>(node)->deadline <= now) {
        Node* successor = node->next;
        Timer* timer = static_cast<Timer*>(node);
        timer->unlink();
        if (timer->callback) timer->callback(timer->arg1, timer->arg2);
        // A callback that took the successor off the list leaves it dangling: start over.
        node = successor->linked || successor == head ? successor : head->next;
    }
}

Ticks timers_run(Ticks now) {
    timer_list_run(timer_list(), now);
    return now;
}

Ticks timer_next_deadline() {
    Node* head = timer_list();
    if (head->next == head) return INT64_MAX;
    return static_cast<Timer*>(head->next)->deadline;
}
