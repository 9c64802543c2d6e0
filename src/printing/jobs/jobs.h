// Job table: the pool of 64 print job records, the job list and its history, the job
// operations that receiving tasks call (they claim and write the printer ports through
// printing/lp), job events to listener tasks, the job-ended event, the table file
// "/var/JobList.1", and the history and accounting listings.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"
#include "base/buffer.h"
#include "runtime/events.h"

constexpr int JOB_POOL_RECORDS = 64;
constexpr size_t JOB_FILE_HEADER = 16;
constexpr size_t JOB_FILE_RECORD = 368;
constexpr size_t JOB_FILE_SIZE = JOB_FILE_HEADER + JOB_POOL_RECORDS * JOB_FILE_RECORD; // 23568

// IPP job states kept in PrintJob::state.
enum JobState : int32_t {
    JOB_UNINITIALISED = 0, // only the dummy record before its first job_init
    JOB_IDLE = 1,
    JOB_UNUSED = 2, // never set; counts as active
    JOB_PENDING = 3,
    JOB_PENDING_HELD = 4, // never set; accepted by job_pending
    JOB_PROCESSING = 5,
    JOB_STOPPED = 6,
    JOB_CANCELED = 7,
    JOB_ABORTED = 8,
    JOB_COMPLETED = 9,
};

constexpr int32_t JOB_REASON_ABORTED = 33; // state reason after an abort

// Protocol codes of PrintJob::protocol (names in job_protocol_name).
enum JobProtocol : int32_t {
    JOB_PROTO_IPP = 0,
    JOB_PROTO_TCP = 1,
    JOB_PROTO_LPR = 2,
    JOB_PROTO_FTP = 3,
    JOB_PROTO_NETBIOS = 4,
    JOB_PROTO_HTTP = 5,
    JOB_PROTO_THINPRINT = 6,
    JOB_PROTO_EMAIL = 7,
    JOB_PROTO_THINPRINT_CS = 8,
    JOB_PROTO_UNKNOWN = 9,
    JOB_PROTO_LRS = 10,
    JOB_PROTO_RESET = 13, // after job_reset; listed as "Unknown"
};

// Open-mode bits that job_start itself looks at or adds.
constexpr uint32_t JOB_MODE_PHYSICAL = 0x10000000; // the index is a printer port
constexpr uint32_t JOB_MODE_TEST = 0x80000000;     // port_open only tests the claim
constexpr uint32_t JOB_MODE_BINARY_PS = 0x18;      // binary PostScript with TBCP

constexpr Ticks JOB_STALL_TICKS = 500; // a write blocked this long marks the job stopped

// One print job. The list links come first (Node); the other fields follow the
// file record's order. Times are seconds of the tick clock (ticks / 100), -1 unset.
struct PrintJob : Node {
    uint32_t id = 0;
    char printer_uri[64] = {};
    char name[128] = {};
    char user[32] = {};
    int32_t state = JOB_UNINITIALISED;
    int32_t state_reason = 0;
    int32_t reserved_248 = 0;
    int32_t creation_time = -1;
    int32_t processing_time = -1;
    int32_t completion_time = -1;
    int32_t reserved_264 = 0;
    char host[64] = {};
    int32_t protocol = JOB_PROTO_RESET;
    uint64_t bytes = 0;
    int32_t pages = 0;
    uint8_t accounted[2] = {};
    int32_t reserved_352 = -1;
    int32_t printer = 0;     // logical printer 0..7, or the printer port when physical
    int32_t owner_task = -1; // task that claimed the port
    uint8_t physical = 0;

    // Kept in memory only (not in the file).
    bool held = false;    // a receiver owns the record (job_alloc until job_end/job_release)
    bool claimed = false; // the port claim was taken and not yet released by job_end
    int holder_task = -1; // task that took the record
};

inline bool job_active(const PrintJob* job) {
    return job->state >= JOB_UNUSED && job->state <= JOB_STOPPED;
}
inline bool job_finished(const PrintJob* job) {
    return job->state >= JOB_CANCELED;
}

// ---- Record life ----------------------------------------------------------------------
// A record for a new job: the oldest idle or finished record that no receiver holds
// (it drops out of the history), or the dummy record when there is none.
PrintJob* job_alloc();
// Printer index, reset, linked at the head of the job list (the dummy record never is).
PrintJob* job_init(PrintJob* job, int printer);
void job_reset(PrintJob* job);
void job_set_name(PrintJob* job, const char* text); // at most 127 characters
void job_set_user(PrintJob* job, const char* text); // at most 31 characters
void job_set_host(PrintJob* job, const char* text); // at most 63 characters
// Idle without an event, unlinked, no longer held.
void job_release(PrintJob* job);
// Hands a record back: links an unlinked record at the tail, where job_alloc looks first.
void job_to_history(PrintJob* job);
// First record from the head in states 3 to 9 with this id, or null.
PrintJob* job_find(uint32_t id);
// "user@host" ("host" alone for an empty user); one static buffer shared with job_uri.
const char* job_user_at_host(const PrintJob* job);
// The printer URI, "/" and "job<id>"; the same static buffer as job_user_at_host.
const char* job_uri(const PrintJob* job);
bool job_is_dummy(const PrintJob* job);

// ---- Job progress (called by the receiving task in this order) ------------------------
// 1 when the port is claimed, 0 otherwise (also for records not in state 1 or 3).
int job_start(PrintJob* job, uint32_t mode);
// 1 written, 0 failed; the Buffer is always consumed.
int job_write(PrintJob* job, Buffer* buffer);
// Physical-port jobs: the Buffer goes to the port's writer in state 5.
int job_write_port(PrintJob* job, Buffer* buffer);
// Progress of data copied by the port itself; 0 when a failed copy aborted the job.
int job_note_bytes(PrintJob* job, uint64_t count, int ok);
// Before a job's answer, without waiting for its printer: a job whose port has already lost
// data it had taken (its printer went away) is aborted now, so its state tells the answer.
void job_check_port(PrintJob* job);
void job_end(PrintJob* job);

// ---- State operations (post the job event when the state changes) ---------------------
void job_pending(PrintJob* job);
void job_processing(PrintJob* job);
void job_stopped(PrintJob* job);
void job_cancel(PrintJob* job);
void job_abort(PrintJob* job);
void job_complete(PrintJob* job);

// ---- Job events -----------------------------------------------------------------------
struct JobEvent {
    uint32_t id;
    int32_t state;
};

// A job-event receiver with a task of its own, created at the first event.
struct JobListener : Node {
    TaskEntry entry = nullptr;
    const char* name = "";
    int stack_arg = 0;
    int task_id = -1;
    int wpos = 0;
    int rpos = 0;
    int count = 0;
    JobEvent ring[9] = {};

    // Queues the event (dropped when 8 are queued) and wakes or creates the task.
    void post(const JobEvent& event);
    // The oldest queued event or null; valid until the next post.
    const JobEvent* take();
};

Node* job_listener_list(); // the one listener list
void job_listener_add(Node* list, JobListener* listener);
// Posts {id, new state} to every listener, in list order, when the states differ.
void job_post_event(int32_t new_state, int32_t old_state, uint32_t id);
// Fired by job_end, in the ending task, with the ended job (a `PrintJob*`, finished and its
// port released); the accounting mails listen.
extern EventList g_job_ended;

// ---- Table ----------------------------------------------------------------------------
// Reads "/var/JobList.1" (or starts a fresh table) and keeps the file open.
void job_table_load();
// Writes the table to the file; unless keep_open, then closes it and frees the pool.
void job_table_save(int keep_open);
void job_table_close(); // job_table_save(0); the shutdown's last word on the table
// Resets every finished record that no receiver holds, then job_table_save(1).
void job_history_clear();
uint32_t job_next_id();
// Finished jobs not yet listed in a job-history mail to recipient 0 or 1.
int job_accounting_count(int recipient);
// One more finished job not yet listed to recipient 0 or 1; returns the new count.
int job_accounting_count_up(int recipient);
Node* job_list(); // the current list head (the pool's, or an empty static one)

// ---- Listings -------------------------------------------------------------------------
constexpr int JOB_LIST_HTML = 2; // any other format is plain text
// The job history; recipient -1 lists all, 0 or 1 only jobs not yet accounted for that
// recipient and marks them. last_id gets the id of the last job listed (0 when none).
// Never writes more than capacity bytes (NUL included); returns the length.
int job_history_page(char* buffer, size_t capacity, int format, uint32_t* last_id, int recipient);
int job_accounting_page(char* buffer, size_t capacity);
const char* job_protocol_name(int32_t protocol);

// ---- Clock text (from the layer that keeps the wall time) ----------------------------
// One provider (a second is refused) formats the creation times; without one they are empty.
struct JobClockText : Node {
    // Local time of a tick count by strftime format; empty while the time is unset.
    void (*format)(char* buffer, size_t size, Ticks ticks, const char* format) = nullptr;
};
bool job_clock_text_add(JobClockText* provider);
void job_clock_text_remove(JobClockText* provider);
