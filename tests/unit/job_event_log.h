// A job-event listener task for tests: it records every event it takes, in order.
#pragma once
#include <cstdint>
#include <vector>

#include "kernel/kernel.h"
#include "printing/jobs/jobs.h"

struct JobEventLog {
    static inline std::vector<JobEvent> events;
    static inline JobListener listener;
    // Takes until null before it waits again, so several events queued behind one wake are all
    // recorded.
    static void task(intptr_t, intptr_t) {
        for (;;) {
            while (const JobEvent* e = listener.take())
                events.push_back(*e);
            task_wait(EV_MESSAGE, 0);
        }
    }
    static void attach() {
        events.clear();
        // Leaves the list before the fields are reset, so that a second attach without a detach
        // also starts from an unlinked listener with no queued events.
        listener.unlink();
        listener.entry = task;
        listener.name = "joblog";
        listener.stack_arg = 1024;
        listener.task_id = -1;
        listener.wpos = listener.rpos = listener.count = 0;
        job_listener_add(job_listener_list(), &listener);
    }
    static void detach() { listener.unlink(); }
};
