// Job progress: claiming the port, writing the data with the stall timer, ending the job.
#include "params/params.h"
#include "printing/jobs/job_internal.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"

namespace {

void stall_expired(intptr_t job, intptr_t) {
    job_stopped(reinterpret_cast<PrintJob*>(job));
}

} // namespace

int job_start(PrintJob* job, uint32_t mode) {
    // During the shutdown a job that has not claimed its port waits for the end.
    if (job_detail::g_table_closed) return 0;
    if (job->state == JOB_IDLE) {
        job->physical = (mode & JOB_MODE_PHYSICAL) ? 1 : 0;
        if (!job->physical && job->printer >= 0 && job->printer < 8 &&
            g_params.lp[job->printer].binary_ps)
            mode |= JOB_MODE_BINARY_PS;
        if (port_open(job->printer, mode | JOB_MODE_TEST, -1) < 0) return 0;
        job->id = job_detail::take_next_id();
        job->creation_time = job_detail::now_seconds();
        job_pending(job);
        job->bytes = 0;
    } else if (job->state != JOB_PENDING) {
        return 0;
    }
    if (port_open(job->printer, mode, static_cast<int>(job->id)) < 0) return 0;
    job->owner_task = task_current_id();
    job->claimed = true;
    return 1;
}

int job_write_port(PrintJob* job, Buffer* buffer) {
    if (job->state != JOB_PROCESSING) {
        buffer_release(buffer);
        return 0;
    }
    intptr_t length = buffer->length;
    if (!port_write(job->printer, buffer)) {
        job_abort(job);
        buffer_release(buffer);
        return 0;
    }
    job->bytes += static_cast<uint64_t>(length);
    return 1;
}

int job_write(PrintJob* job, Buffer* buffer) {
    job_processing(job);
    if (job->physical) return job_write_port(job, buffer);
    if (job->state != JOB_PROCESSING) {
        buffer_release(buffer); // data of a canceled or aborted job is dropped quietly
        return 1;
    }
    Timer stall;
    stall.callback = stall_expired;
    stall.arg1 = reinterpret_cast<intptr_t>(job);
    timer_arm(&stall, JOB_STALL_TICKS);
    if (task_take_events(EV_JOB_CANCEL)) {
        buffer_release(buffer);
        job_abort(job);
        stall.unlink();
        return 0;
    }
    intptr_t length = buffer->length;
    int written = lp_write(job->printer, buffer, 0);
    stall.unlink();
    if (!written) {
        buffer_release(buffer); // no-op when the writer already took or released it
        job_abort(job);
        return 0;
    }
    job->bytes += static_cast<uint64_t>(length);
    return 1;
}

int job_note_bytes(PrintJob* job, uint64_t count, int ok) {
    // A copy after a stall makes the job processing again, as a write does.
    if ((job->state < JOB_PROCESSING && job->bytes == 0) || job->state == JOB_STOPPED)
        job_processing(job);
    if (job->state != JOB_PROCESSING) return 1;
    if (!ok) {
        job_abort(job);
        return 0;
    }
    job->bytes += count;
    return 1;
}

void job_check_port(PrintJob* job) {
    if (job->claimed && port_lost_data(job->printer, job->physical)) job_abort(job);
}

void job_end(PrintJob* job) {
    if (job->state == JOB_CANCELED || job->state == JOB_ABORTED)
        task_signal(job->owner_task, EV_JOB_CANCEL);
    // Only a job that holds the claim releases it: never another job's claim on the port.
    // A port that lost data it had taken leaves the job aborted, not completed.
    if (job->claimed && !port_close(job->printer, job->physical)) job_abort(job);
    job->claimed = false;
    task_take_events(EV_JOB_CANCEL);
    job_complete(job);
    event_fire(g_job_ended, reinterpret_cast<intptr_t>(job));
    job->held = false;
    job->holder_task = -1;
}
