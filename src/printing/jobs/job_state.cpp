// The job state machine: each change posts the job event {id, new state} first.
#include "printing/jobs/job_internal.h"

namespace {

void change(PrintJob* job, int32_t state) {
    job_post_event(state, job->state, job->id);
    job->state = state;
}

} // namespace

void job_pending(PrintJob* job) {
    if (job->state < JOB_PENDING || job->state == JOB_PENDING_HELD) change(job, JOB_PENDING);
}

void job_processing(PrintJob* job) {
    if (job->state == JOB_PENDING) {
        change(job, JOB_PROCESSING);
        job->processing_time = job_detail::now_seconds();
    } else if (job->state == JOB_STOPPED) {
        change(job, JOB_PROCESSING);
    }
}

void job_stopped(PrintJob* job) {
    if (job->state == JOB_PROCESSING) change(job, JOB_STOPPED);
}

void job_cancel(PrintJob* job) {
    if (job_finished(job)) return;
    // The claiming task, or before the claim the receiver that waits for the port.
    int task = job->owner_task != -1 ? job->owner_task : job->holder_task;
    if (task != -1) task_signal(task, EV_JOB_CANCEL);
    change(job, JOB_CANCELED);
    job->completion_time = job_detail::now_seconds();
}

void job_abort(PrintJob* job) {
    if (job_finished(job)) return;
    change(job, JOB_ABORTED);
    job->state_reason = JOB_REASON_ABORTED;
    job->completion_time = job_detail::now_seconds();
}

void job_complete(PrintJob* job) {
    if (job_finished(job)) return;
    change(job, JOB_COMPLETED);
    job->completion_time = job_detail::now_seconds();
}
