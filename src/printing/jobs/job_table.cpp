// The job table: the pool, the list head, "/var/JobList.1" read at start and written at
// shutdown and after the history is cleared.
#include "platform/platform.h"
#include "printing/jobs/job_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace job_detail {

JobPool* g_pool = nullptr;
Node* g_list = nullptr;
uint32_t g_next_id = 1;
int g_account_count[2] = {0, 0};
bool g_table_closed = false;

int32_t now_seconds() {
    return static_cast<int32_t>(clock_ticks() / TICKS_PER_SECOND);
}

bool in_pool(const PrintJob* job) {
    return g_pool && job >= g_pool->records && job < g_pool->records + JOB_POOL_RECORDS;
}

} // namespace job_detail

using namespace job_detail;

namespace {

constexpr const char* JOB_FILE = "/var/JobList.1";
// Whole images are synced after their write (fdatasync); the id mark is not (see
// advance_id_mark).
constexpr int FILE_FLAGS = O_RDWR;

int g_fd = -1;
bool g_failure_shown = false; // the file's failure was reported; cleared by a good write
bool g_file_whole = false;    // the open file holds a whole image (read at load or written)

Node& empty_list() {
    static Node head;
    return head;
}

struct ListInit {
    ListInit() { g_list = &empty_list(); }
} g_list_init;

// One message for a file that cannot be kept, however many saves fail after it: the jobs
// go on printing and the table lives in memory until the file can be written again.
void report_file_failure(const char* what, int error) {
    if (g_failure_shown) return;
    g_failure_shown = true;
    fprintf(stderr, "%s: %s: %s; the job table is kept in memory only\n", JOB_FILE, what,
            strerror(error));
}

// Reads the whole file; false when it is empty, unreadable or not exactly one image.
bool read_image(int fd, uint8_t* image, size_t* got) {
    *got = 0;
    while (*got < JOB_FILE_SIZE) {
        ssize_t n = pread(fd, image + *got, JOB_FILE_SIZE - *got, static_cast<off_t>(*got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *got += static_cast<size_t>(n);
    }
    if (*got == JOB_FILE_SIZE) {
        uint8_t extra;
        if (pread(fd, &extra, 1, static_cast<off_t>(JOB_FILE_SIZE)) > 0) ++*got; // too long
    }
    return true;
}

// A fresh table: every record reset, linked in block order.
void fresh_table(JobPool* pool) {
    pool->head.init_head();
    for (PrintJob& job : pool->records) {
        job.unlink();
        job.printer = 0;
        job.state_reason = 0;
        job.reserved_248 = job.reserved_264 = 0;
        job_reset(&job);
        job.held = false;
        job.holder_task = -1;
        Node::append(&pool->head, &job);
    }
}

// Decodes the open file into the pool; false when it holds no usable table.
bool decode_file(int fd, JobPool* pool) {
    auto image = std::make_unique<uint8_t[]>(JOB_FILE_SIZE);
    size_t got = 0;
    bool usable = read_image(fd, image.get(), &got) && got > 0;
    char why[128] = "";
    if (usable && job_image_decode(image.get(), got, pool, why, sizeof why) != 0) {
        fprintf(stderr, "%s: refused (%s), starting with an empty job table\n", JOB_FILE, why);
        usable = false;
    }
    return usable;
}

// Loads the file into the pool and keeps it open; false when there is no usable table.
// An unusable file is removed. A file that cannot be opened for writing (read-only file
// system, no permission) is still read, so that the history survives in memory.
bool load_file(JobPool* pool, const std::string& path) {
    g_fd = open(path.c_str(), FILE_FLAGS);
    if (g_fd < 0) {
        int error = errno;
        if (error == ENOENT) return false;
        int fd = open(path.c_str(), O_RDONLY);
        bool usable = fd >= 0 && decode_file(fd, pool);
        if (fd >= 0) close(fd);
        report_file_failure("cannot be opened for writing", error);
        return usable;
    }
    if (decode_file(g_fd, pool)) return g_file_whole = true;
    close(g_fd);
    g_fd = -1;
    unlink(path.c_str());
    return false;
}

// Opens the file for writing, creating it; false (reported) when that fails.
bool open_for_writing() {
    if (g_fd >= 0) return true;
    g_fd = open(sys_path(JOB_FILE).c_str(), FILE_FLAGS | O_CREAT, 0644);
    if (g_fd >= 0) return true;
    report_file_failure("cannot be written", errno);
    return false;
}

// Records left out of the list at the last save (a receiver had one in hand) go back to
// the tail as free records, so the pool never shrinks across restarts.
void relink_strays(JobPool* pool) {
    for (PrintJob& job : pool->records) {
        if (job.linked) continue;
        job_reset(&job);
        Node::append(&pool->head, &job);
    }
}

// After a start: ids continue above every id in the table and above the id mark (a crash
// leaves jobs the table never saw below it), jobs that were active are aborted, and the
// not-accounted finished jobs are counted.
void settle(Node* head, uint32_t id_mark) {
    uint32_t highest = 0;
    g_account_count[0] = g_account_count[1] = 0;
    int32_t now = now_seconds();
    for (Node* node = head->next; node != head; node = node->next) {
        auto* job = static_cast<PrintJob*>(node);
        if (job->id > highest) highest = job->id;
        if (job_active(job)) {
            job->state = JOB_ABORTED;
            job->state_reason = JOB_REASON_ABORTED;
            job->completion_time = now;
        }
        if (job_finished(job)) {
            for (int k = 0; k < 2; ++k)
                if (!job->accounted[k]) ++g_account_count[k];
        }
    }
    g_next_id = highest + 1 > id_mark ? highest + 1 : id_mark;
}

bool write_all(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes the pool's image into the file, opening or creating the file when it is not open.
// Every id given out so far is below `id_mark`.
void write_table(uint32_t id_mark) {
    if (!g_pool) return;
    g_pool->id_mark = id_mark;
    if (!open_for_writing()) return;
    auto image = std::make_unique<uint8_t[]>(JOB_FILE_SIZE);
    job_image_encode(g_pool, image.get());
    if (!write_all(g_fd, image.get(), JOB_FILE_SIZE) || fdatasync(g_fd) != 0) {
        report_file_failure("write failed", errno);
        return;
    }
    g_file_whole = true;
    g_failure_shown = false;
}

void write_table() {
    write_table(g_next_id);
}

// Moves the id mark in the file ahead of `id`, written at once: only the mark, never the
// history, which is written at shutdown. The write is not synced: once in the page cache it
// outlives a crash of the daemon, and a synced write held the job (and every other task) for
// the disk's time, milliseconds under load.
void advance_id_mark(uint32_t id) {
    // A file without a whole image yet (a fresh table) gets one: a crash must leave a file
    // that loads.
    if (!g_file_whole) return write_table(id + JOB_ID_MARK_STEP);
    g_pool->id_mark = id + JOB_ID_MARK_STEP;
    if (!open_for_writing()) return;
    uint8_t word[4];
    for (int i = 0; i < 4; ++i)
        word[i] = static_cast<uint8_t>(g_pool->id_mark >> (8 * i));
    ssize_t n = pwrite(g_fd, word, sizeof word, static_cast<off_t>(JOB_FILE_ID_MARK));
    if (n != static_cast<ssize_t>(sizeof word)) report_file_failure("write failed", errno);
}

void close_file() {
    if (g_fd >= 0) close(g_fd);
    g_fd = -1;
    g_file_whole = false;
}

void free_pool() {
    g_list = &empty_list();
    delete g_pool; // records still on the list unlink each other as they go
    g_pool = nullptr;
}

} // namespace

void job_table_load() {
    if (g_pool && !g_table_closed) write_table(); // a table loaded before has its last word
    close_file();
    free_pool();
    g_table_closed = false;
    g_failure_shown = false;
    g_next_id = 1;
    auto* pool = new (std::nothrow) JobPool;
    if (pool) {
        std::string path = sys_path(JOB_FILE);
        if (load_file(pool, path)) {
            relink_strays(pool);
        } else {
            fresh_table(pool);
            open_for_writing(); // now, so that a file that cannot be kept shows at start
        }
    }
    g_pool = pool;
    g_list = pool ? &pool->head : &empty_list();
    settle(g_list, pool ? pool->id_mark : 0);
}

void job_table_save(int keep_open) {
    if (!g_table_closed) write_table();
    if (keep_open) return;
    close_file();
    free_pool();
}

void job_table_close() {
    // Receiving tasks may still hold records until the process ends (the shutdown waits
    // after this step), so the pool stays; only the file has had its last write.
    if (!g_table_closed) write_table();
    close_file();
    g_table_closed = true;
}

void job_history_clear() {
    for (Node* node = g_list->next; node != g_list; node = node->next) {
        auto* job = static_cast<PrintJob*>(node);
        if (job_finished(job) && !job->held) {
            uncount_unreported(job);
            job_reset(job);
        }
    }
    job_table_save(1);
}

uint32_t job_detail::take_next_id() {
    uint32_t id = g_next_id++;
    if (g_pool && id >= g_pool->id_mark) advance_id_mark(id);
    return id;
}

uint32_t job_next_id() {
    return g_next_id;
}

int job_accounting_count(int recipient) {
    return recipient == 0 || recipient == 1 ? g_account_count[recipient] : 0;
}

int job_accounting_count_up(int recipient) {
    return recipient == 0 || recipient == 1 ? ++g_account_count[recipient] : 0;
}

Node* job_list() {
    return g_list;
}
