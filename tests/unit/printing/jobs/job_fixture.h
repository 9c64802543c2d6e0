// Fixture for the job table: a fresh device root, a clock the test drives, a clean task
// table, scripted port claim and writers, and a loaded (empty) job table.
#pragma once
#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "params/params.h"
#include "ui/ui.h"
#include "printing/jobs/job_internal.h"
#include "printing/jobs/jobs.h"
#include "device_root.h"
#include "job_event_log.h"
#include "kernel_clock.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// What the fake port layer saw and how it answers.
struct FakePorts {
    bool test_refused = false;  // port_open with the test bit refuses
    bool claim_refused = false; // port_open without it refuses
    bool write_refused = false;
    bool block_writes = false; // lp_write waits for EV_PORT_IO in its task
    std::vector<std::string> calls;
    std::vector<uint32_t> open_modes;
    std::string written;
};

inline bool operator==(const JobEvent& a, const JobEvent& b) {
    return a.id == b.id && a.state == b.state;
}
inline std::ostream& operator<<(std::ostream& os, const JobEvent& e) {
    return os << "{" << e.id << "," << e.state << "}";
}

class JobTableTest : public ::testing::Test, public FakeKernelClock, public TempDeviceRoot {
  public:
    static inline FakePorts* ports = nullptr;
    FakePorts fake;

    static int fake_open(int index, uint32_t mode, int job_id) {
        bool test = mode & JOB_MODE_TEST;
        ports->calls.push_back((test ? "test " : "open ") + std::to_string(index) + " " +
                               std::to_string(job_id));
        ports->open_modes.push_back(mode);
        if (test ? ports->test_refused : ports->claim_refused) return -1;
        return index;
    }
    static void fake_close(int index, int physical) {
        ports->calls.push_back("close " + std::to_string(index) + " " + std::to_string(physical));
    }
    static int fake_lp_write(int printer, Buffer* buffer, int32_t) {
        if (ports->block_writes) task_wait(EV_PORT_IO, 0);
        if (ports->write_refused) return 0;
        ports->written.append(reinterpret_cast<char*>(buffer->data),
                              static_cast<size_t>(buffer->length));
        buffer_release(buffer);
        return 1;
    }
    static int fake_port_write(int port, Buffer* buffer) {
        ports->calls.push_back("port_write " + std::to_string(port));
        if (ports->write_refused) return 0;
        ports->written.append(reinterpret_cast<char*>(buffer->data),
                              static_cast<size_t>(buffer->length));
        buffer_release(buffer);
        return 1;
    }
    static const char* fake_port_name(int port) {
        static char name[16];
        snprintf(name, sizeof name, "USB%d", port + 1);
        return name;
    }
    // The tick count's seconds, so that rows can be checked exactly.
    static void fake_time_format(char* buffer, size_t size, Ticks ticks, const char* format) {
        snprintf(buffer, size, "T%lld", static_cast<long long>(ticks / 100));
    }

    void SetUp() override {
        ASSERT_TRUE(make_root({"var"}));
        install_fake_clock(100000);
        ports = &fake;
        g_job_hooks = JobHooks{fake_open,       fake_close,     fake_lp_write,
                               fake_port_write, fake_port_name, fake_time_format};
        g_product.printer_ports = 1;
        for (LpParams& lp : g_params.lp) {
            lp.binary_ps = 0;
            lp.prt_port = 0;
        }
        g_params.nf_mAccHistCnt1 = 0;
        g_params.nf_mAccHistCnt2 = 0;
        language_set_param_getter(nullptr);
        language_init();
        job_table_load();
        JobEventLog::attach();
    }

    void TearDown() override {
        JobEventLog::detach();
        job_table_save(0);
        remove_fake_clock();
        g_job_hooks = JobHooks{};
        ports = nullptr;
        remove_root();
    }

    std::filesystem::path file() const { return path("/var/JobList.1"); }
    std::string read_file() const { return TempDeviceRoot::read_file("/var/JobList.1"); }
    void write_file(const std::string& bytes) const {
        TempDeviceRoot::write_file("/var/JobList.1", bytes);
    }

    // A heap Buffer holding `text`.
    static Buffer* buffer_of(Buffer* b, const std::string& text) {
        EXPECT_EQ(buffer_alloc(b, static_cast<intptr_t>(text.size())), 1);
        memcpy(b->base, text.data(), text.size());
        b->length = static_cast<intptr_t>(text.size());
        return b;
    }

    // A whole job in the kernel context: alloc, init, start, one write, end.
    static PrintJob* print_job(const char* name, const std::string& data, int printer = 0) {
        PrintJob* job = job_init(job_alloc(), printer);
        job_set_name(job, name);
        job_set_user(job, "alice");
        job_set_host(job, "192.0.2.7");
        job->protocol = JOB_PROTO_TCP;
        EXPECT_EQ(job_start(job, 0), 1);
        Buffer b;
        EXPECT_EQ(job_write(job, buffer_of(&b, data)), 1);
        job_end(job);
        return job;
    }

    // The records of the list from the head, as pointers.
    static std::vector<PrintJob*> list_records() {
        std::vector<PrintJob*> out;
        Node* head = job_list();
        for (Node* n = head->next; n != head; n = n->next)
            out.push_back(static_cast<PrintJob*>(n));
        return out;
    }
};
