// Shared state of the job table units: the pool, the current list head, the counters.
#pragma once
#include <cstddef>
#include <cstdint>

#include "printing/jobs/jobs.h"

// The pool: the list head and the 64 records, one allocation.
struct JobPool {
    Node head;
    PrintJob records[JOB_POOL_RECORDS];
};

namespace job_detail {

extern JobPool* g_pool;        // null while there is no pool
extern Node* g_list;           // &g_pool->head, or the static empty head
extern uint32_t g_next_id;     // id of the next job that passes the port test
extern int g_account_count[2]; // finished jobs not yet accounted, per recipient
extern bool g_table_closed;    // the shutdown saved the table: no job starts any more

int32_t now_seconds(); // tick clock in seconds
bool in_pool(const PrintJob* job);
// A finished record leaves the history (reused or cleared): it no longer counts as unreported.
void uncount_unreported(const PrintJob* job);

} // namespace job_detail

// ---- File image of the pool (exact 32-bit layout) ---------------------------------------
// Writes the pool as the 23568-byte image: links as base + offset in the image, base 0.
void job_image_encode(const JobPool* pool, uint8_t* image);
// Checks and loads an image into the pool. Links are relocated by the header's base word;
// every link must name the list head or a record and the list must be a sound ring.
// 0 loaded; -1 refused with the reason in `why` (the pool is then unspecified).
int job_image_decode(const uint8_t* image, size_t size, JobPool* pool, char* why, size_t why_size);
