// Accounting mails: the job history after a number of jobs or hours and the page counter of
// each printer port after a number of pages or hours, to the two mail recipients.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int32_t ACCOUNTING_HOUR = 360000; // ticks
constexpr int32_t ACCOUNTING_PASS = 1000;   // ticks between passes without a job event

// Starts task "Accounting" when it is not running; it ends at once when nothing is set.
void accounting_start();
void accounting_task(intptr_t, intptr_t);
// A job ended: while "Accounting" runs it counts for both recipients (whether or not their
// mails are on) and wakes the task when a count reaches its setting or exceeds 63.
void accounting_job_ended();
// Mails recipient k's (0 or 1) unreported jobs as an attachment; 1 when handed to send_mail.
int job_history_mail(int k);
// Mails a port's page count to recipient k; 1 (also when the port is not asked).
int page_counter_mail(int k, int port, uint32_t count);
// The job-history subject and attachment name for `count` jobs, the last one `last_id`.
void job_history_names(int k, int count, uint32_t last_id, char* subject, size_t subject_size,
                       char* name, size_t name_size);
