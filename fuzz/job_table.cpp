// Fuzzes the job table file "/var/JobList.1" as the daemon reads it at start: the file is
// written under the fuzz device root and loaded with job_table_load, then the loaded table
// is listed and used for one job; what it saves must load again, and from the first restart
// on every restart must save the same bytes.
// Input: a flags byte, then either the whole file (raw) or patches over a sound image with
// 64 varied records: each patch is a 16-bit offset, a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/kernel.h"
#include "base/buffer.h"
#include "params/params.h"
#include "ui/ui.h"
#include "fuzz_root.h"
#include "net/time/time_base.h"
#include "printing/jobs/job_internal.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"

namespace {

constexpr uint8_t kPatches = 0x01;   // the data patches the sound image
constexpr uint8_t kTwoPorts = 0x02;  // the product has two printer ports (another listing)
constexpr uint8_t kSmallPage = 0x04; // list into a page too small for every row
constexpr uint8_t kTimeKnown = 0x08; // the wall time is set: creation times are formatted
constexpr Ticks kNow = 360000;       // the tick clock during a run (one hour)
const char* const kFile = "/var/JobList.1";

std::string g_root;
std::vector<uint8_t> g_sound; // a sound image with every field in use

Ticks fixed_clock() {
    return kNow;
}

std::vector<uint8_t> read_file() {
    std::vector<uint8_t> bytes;
    FILE* f = fopen((g_root + kFile).c_str(), "rb");
    if (!f) return bytes;
    uint8_t chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    return bytes;
}

void write_file(const uint8_t* data, size_t size) {
    FILE* f = fopen((g_root + kFile).c_str(), "wb");
    if (!f) __builtin_trap();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}

// A sound image made by the table itself: every record on the list with its own id, state,
// texts (some with HTML specials or filling their field), protocol, port and accounting.
std::vector<uint8_t> make_sound_image() {
    remove((g_root + kFile).c_str());
    job_table_load();
    int k = 0;
    Node* head = job_list();
    for (Node* node = head->next; node != head; node = node->next, ++k) {
        auto* job = static_cast<PrintJob*>(node);
        job->id = uint32_t(1000 + k);
        job->state = JOB_IDLE + k % 9;
        job->printer = k % 8;
        job->physical = k % 5 == 0;
        job->protocol = k % 14;
        job->bytes = uint64_t(k) << (k % 40);
        job->pages = k;
        job->creation_time = 100 * k;
        job->processing_time = 100 * k + 1;
        job->completion_time = 100 * k + 2;
        job->accounted[0] = k & 1;
        job->accounted[1] = (k >> 1) & 1;
        std::string name = k % 3 ? "<b>job & \"name\" " + std::to_string(k) : std::string(200, 'n');
        job_set_name(job, name.c_str());
        job_set_user(job, k % 4 ? "alice" : "");
        job_set_host(job, "192.0.2.7");
    }
    job_table_save(0);
    return read_file();
}

std::vector<uint8_t> image_of(const uint8_t* data, size_t size, uint8_t flags) {
    if (!(flags & kPatches)) return std::vector<uint8_t>(data, data + size);
    std::vector<uint8_t> image = g_sound;
    size_t at = 0;
    while (at + 3 <= size) {
        size_t offset = (data[at] | data[at + 1] << 8) % image.size();
        size_t length = data[at + 2];
        at += 3;
        for (size_t i = 0; i < length && at < size; ++i, ++at)
            image[(offset + i) % image.size()] = data[at];
    }
    return image;
}

// Every listing the web pages, FTP and mail ask for, into pages of the chosen size.
void list_everything(bool small) {
    size_t capacity = small ? 700 : 64 * 1024;
    auto page = std::make_unique<char[]>(capacity);
    uint32_t last = 0;
    for (int format : {0, JOB_LIST_HTML})
        for (int recipient : {-1, 0, 1}) {
            int n = job_history_page(page.get(), capacity, format, &last, recipient);
            if (n < 0 || size_t(n) >= capacity || strlen(page.get()) != size_t(n)) __builtin_trap();
        }
    int n = job_accounting_page(page.get(), capacity);
    if (n < 0 || size_t(n) >= capacity || strlen(page.get()) != size_t(n)) __builtin_trap();
    for (uint32_t id : {0u, 1u, 1000u, 1063u, job_next_id() - 1})
        if (PrintJob* job = job_find(id)) job_uri(job);
}

// One job through the loaded table, as a receiver runs it.
void one_job() {
    PrintJob* job = job_alloc();
    job_init(job, 3);
    job_set_name(job, "fuzz");
    if (job_start(job, 0)) {
        Buffer b;
        if (buffer_alloc(&b, 16)) {
            b.length = 16;
            job_write(job, &b);
        }
        job_end(job);
    } else {
        job_release(job);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_root = fuzz_device_root({"/var"});
    clock_set_source(fixed_clock);
    task_kernel_reset();
    params_defaults();
    language_init();
    static JobClockText clock_text{{}, time_format};
    if (!clock_text.linked) job_clock_text_add(&clock_text);
    lp_install_claims();
    g_sound = make_sound_image();
    if (g_sound.size() != JOB_FILE_SIZE) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2 * JOB_FILE_SIZE) return 0;
    uint8_t flags = data[0];
    std::vector<uint8_t> image = image_of(data + 1, size - 1, flags);
    g_product.printer_ports = (flags & kTwoPorts) ? 2 : 1;
    if (flags & kTimeKnown)
        time_base_set(1600000000, 0);
    else
        time_base_clear();

    write_file(image.data(), image.size());
    job_table_load();
    list_everything(flags & kSmallPage);
    one_job();
    list_everything(false);
    job_history_clear();
    job_table_save(1);
    std::vector<uint8_t> first = read_file();
    if (first.size() != JOB_FILE_SIZE) __builtin_trap();
    // What the table writes, its loader takes.
    auto pool = std::make_unique<JobPool>();
    char why[128];
    if (job_image_decode(first.data(), first.size(), pool.get(), why, sizeof why) != 0)
        __builtin_trap();

    // After one restart the file no longer changes from one restart to the next.
    std::vector<uint8_t> saved[2];
    for (std::vector<uint8_t>& bytes : saved) {
        job_table_close();
        job_table_load();
        job_table_save(1);
        bytes = read_file();
    }
    if (saved[0] != saved[1]) __builtin_trap();
    job_table_close();
    return 0;
}
