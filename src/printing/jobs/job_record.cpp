// Record life: taking a record for a new job, resetting it, its texts, and giving it back.
#include "printing/jobs/job_internal.h"

#include <cstdio>
#include <cstring>

namespace {

PrintJob g_dummy;
char g_text[160]; // shared by job_user_at_host and job_uri

void copy_text(char* to, size_t size, const char* from) {
    size_t n = from ? strnlen(from, size - 1) : 0;
    memcpy(to, from ? from : "", n);
    memset(to + n, 0, size - n); // the rest zeroed, so the file image stays deterministic
}

// A record that a new job may take: idle or finished, and no receiver holds it.
bool reusable(const PrintJob* job) {
    return !job->held && (job->state <= JOB_IDLE || job->state >= JOB_CANCELED);
}

} // namespace

bool job_is_dummy(const PrintJob* job) {
    return job == &g_dummy;
}

PrintJob* job_alloc() {
    Node* head = job_detail::g_list;
    for (Node* node = head->prev; node != head; node = node->prev) {
        auto* job = static_cast<PrintJob*>(node);
        if (!reusable(job)) continue;
        job->unlink();
        job->held = true;
        job->holder_task = task_current_id();
        return job;
    }
    // Every record is in use (or there is no pool): all such jobs share the dummy record.
    return &g_dummy;
}

void job_detail::uncount_unreported(const PrintJob* job) {
    if (!job_detail::in_pool(job) || !job_finished(job)) return;
    for (int k = 0; k < 2; ++k) {
        int& count = job_detail::g_account_count[k];
        if (!job->accounted[k] && count > 0) --count;
    }
}

PrintJob* job_init(PrintJob* job, int printer) {
    job_detail::uncount_unreported(job); // a finished record taken for a new job
    job->unlink();                       // a record still on the list is moved, never linked twice
    job->printer = printer;
    job_reset(job);
    job->held = true;
    job->holder_task = task_current_id();
    if (!job_is_dummy(job)) Node::append(job_detail::g_list->next, job); // at the head
    return job;
}

void job_reset(PrintJob* job) {
    job->state = JOB_IDLE;
    job->id = 0;
    copy_text(job->printer_uri, sizeof job->printer_uri, "");
    copy_text(job->name, sizeof job->name, "");
    copy_text(job->host, sizeof job->host, "");
    copy_text(job->user, sizeof job->user, "anonymous");
    job->creation_time = job->processing_time = job->completion_time = -1;
    job->bytes = 0;
    job->pages = 0;
    job->protocol = JOB_PROTO_RESET;
    job->owner_task = -1;
    job->physical = 0;
    job->accounted[0] = job->accounted[1] = 0;
    job->reserved_352 = -1;
    job->claimed = false;
}

void job_set_name(PrintJob* job, const char* text) {
    copy_text(job->name, sizeof job->name, text);
}

void job_set_user(PrintJob* job, const char* text) {
    copy_text(job->user, sizeof job->user, text);
}

void job_set_host(PrintJob* job, const char* text) {
    copy_text(job->host, sizeof job->host, text);
}

void job_release(PrintJob* job) {
    job->state = JOB_IDLE;
    job->unlink();
    job->held = false;
    job->holder_task = -1;
}

void job_to_history(PrintJob* job) {
    job->held = false; // handed back: free for the next job
    job->holder_task = -1;
    if (job_is_dummy(job) || job->linked) return;
    Node::append(job_detail::g_list, job);
}

PrintJob* job_find(uint32_t id) {
    Node* head = job_detail::g_list;
    for (Node* node = head->next; node != head; node = node->next) {
        auto* job = static_cast<PrintJob*>(node);
        if (job->state > JOB_UNUSED && job->id == id) return job;
    }
    return nullptr;
}

const char* job_user_at_host(const PrintJob* job) {
    snprintf(g_text, sizeof g_text, "%s%s%s", job->user, job->user[0] ? "@" : "", job->host);
    return g_text;
}

const char* job_uri(const PrintJob* job) {
    snprintf(g_text, sizeof g_text, "%s/job%u", job->printer_uri, job->id);
    return g_text;
}
