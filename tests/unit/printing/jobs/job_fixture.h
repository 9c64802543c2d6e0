// Fixture for the job table: a fresh device root, a clock the test drives, a clean task
// table, the real port claims with scripted printer ports, and a loaded (empty) job table.
#pragma once
#include <gtest/gtest.h>

#include "kernel/kernel.h"
#include "params/params.h"
#include "ui/ui.h"
#include "printing/jobs/job_internal.h"
#include "printing/jobs/jobs.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports_internal.h"
#include "device_root.h"
#include "job_event_log.h"
#include "kernel_clock.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

// What the printer ports saw and how they answer. The job table reaches them through the
// real port claims and writers.
struct FakePorts {
    bool test_refused = false;  // the printer reports a critical error: no claim is granted
    bool claim_refused = false; // the port does not open for a job
    bool write_refused = false;
    bool block_writes = false;        // a write waits for EV_PORT_IO in its task
    std::vector<std::string> calls;   // "open <port>", "close <port>"
    std::vector<uint32_t> open_modes; // the claim's open mode at each open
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

    // Printer port objects in every slot: USB kind, device number = slot (names "USB1"...).
    PeripheralIO port_objects[PORT_COUNT];
    ParamRecord saved_params{};
    ProductParams saved_product{};
    JobClockText clock_text{{}, fake_time_format};

    static const PortOps& fake_port_ops() {
        static const PortOps ops = [] {
            PortOps o = g_base_port_ops;
            o.ready = [](PeripheralIO*, int, intptr_t) { return 1; };
            o.online = [](PeripheralIO*) { return 1; };
            o.open = [](PeripheralIO* p, int, intptr_t) {
                ports->calls.push_back("open " + std::to_string(p->port_index));
                ports->open_modes.push_back(port_claim(p->port_index)->mode);
                return ports->claim_refused ? -1 : PORT_WRITE;
            };
            o.close = [](PeripheralIO* p, int) {
                ports->calls.push_back("close " + std::to_string(p->port_index));
            };
            o.control = [](PeripheralIO* p, int handle, int code, intptr_t arg) {
                if (code != PCTL_STATUS_WORD) return pio_base_control(p, handle, code, arg);
                *reinterpret_cast<int32_t*>(arg) = ports->test_refused ? PST_PAPER_JAM : 0;
                return 0;
            };
            o.write = [](PeripheralIO*, int, Buffer* buffer, Ticks) {
                if (ports->block_writes) task_wait(EV_PORT_IO, 0);
                if (ports->write_refused) return 0;
                ports->written.append(reinterpret_cast<char*>(buffer->data),
                                      static_cast<size_t>(buffer->length));
                buffer_release(buffer);
                return 1;
            };
            return o;
        }();
        return ops;
    }

    // The tick count's seconds, so that rows can be checked exactly.
    static void fake_time_format(char* buffer, size_t size, Ticks ticks, const char*) {
        snprintf(buffer, size, "T%lld", static_cast<long long>(ticks / 100));
    }

    void SetUp() override {
        ASSERT_TRUE(make_root({"var"}));
        install_fake_clock(100000);
        ports = &fake;
        saved_params = g_params;
        saved_product = g_product;
        job_clock_text_add(&clock_text);
        g_product.printer_ports = 1;
        for (LpParams& lp : g_params.lp) {
            lp.binary_ps = 0;
            lp.prt_port = 0;
            lp.job_start = lp.job_end = lp.search = lp.replace = nullptr;
            lp.crlf = lp.banner = lp.ascii_ps = lp.hexdump = 0;
        }
        for (int k = 0; k < 8; ++k)
            lp_set_page_flags(k, 0);
        for (PpParams& pp : g_params.pp)
            pp.critical_error = 0xc301;
        port_tables_init();
        port_claims_reset();
        lp_install_claims();
        for (int i = 0; i < PORT_COUNT; ++i) {
            pio_construct(&port_objects[i], i, i, "job test");
            port_objects[i].kind = PORT_KIND_USB;
            port_objects[i].ops = &fake_port_ops();
            port_objects[i].connected = 1;
            port_set_physical(i, &port_objects[i]);
            port_set_active(i, &port_objects[i]);
        }
        language_init();
        job_table_load();
        JobEventLog::attach();
    }

    void TearDown() override {
        JobEventLog::detach();
        job_table_save(0);
        remove_fake_clock();
        job_clock_text_remove(&clock_text);
        port_tables_init();
        port_claims_reset();
        port_claim_providers_clear();
        g_params = saved_params;
        g_product = saved_product;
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
