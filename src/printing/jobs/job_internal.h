// Shared state of the job table units: the pool, the current list head, the counters.
#pragma once
#include <cstddef>
#include <cstdint>

#include "printing/jobs/jobs.h"

// The pool: the list head and the 64 records, one allocation.
struct JobPool {
    Node head;
    PrintJob records[JOB_POOL_RECORDS];
    // Every id given out so far is below it; in the image it is record 0's reserved word at 264,
    // so that a start after a crash never gives out an id again.
    uint32_t id_mark = 0;
};

// Where the id mark sits in the image, and how far ahead of the ids it is kept: one write of
// the word per so many jobs, and at most so many ids skipped after a crash.
constexpr size_t JOB_FILE_ID_MARK = JOB_FILE_HEADER + 264;
constexpr uint32_t JOB_ID_MARK_STEP = 16;

namespace job_detail {

extern JobPool* g_pool;        // null while there is no pool
extern Node* g_list;           // &g_pool->head, or the static empty head
extern uint32_t g_next_id;     // id of the next job that passes the port test
extern int g_account_count[2]; // finished jobs not yet accounted, per recipient
extern bool g_table_closed;    // the shutdown saved the table: no job starts any more

int32_t now_seconds(); // tick clock in seconds
// The id for a job that passed the port test; keeps the id mark in the file ahead of it.
uint32_t take_next_id();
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
