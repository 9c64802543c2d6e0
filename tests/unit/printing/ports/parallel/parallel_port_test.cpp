// The parallel port object in-process against devsim's parallel printer: construction and
// claim, identification, the write queue, ECP switching, the reverse channel and the ways a
// printer goes away.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "io/net.h"
#include "net_reset.h"
#include "params/params.h"
#include "printing/ports/parallel/parallel_port.h"
#include "device_root.h"
#include "devsim_process.h"
#include "kernel_clock.h"
#include "loop_pass.h"

namespace {

constexpr const char* DEFAULT_ID =
    "MFG:Acme;MDL:SimPrinter LPT;CMD:PCL,POSTSCRIPT;CLS:PRINTER;DES:Acme SimPrinter LPT;";

Buffer heap_record(const std::string& bytes) {
    Buffer b;
    buffer_alloc(&b, intptr_t(bytes.size()));
    memcpy(b.data, bytes.data(), bytes.size());
    b.length = intptr_t(bytes.size());
    return b;
}

class ParallelPortTest : public ::testing::Test, protected TempDeviceRoot {
  protected:
    void SetUp() override {
        const char* devsim = devsim_program();
        if (!devsim) GTEST_SKIP() << "devsim is not built here (set PS_DEVSIM)";
        ASSERT_TRUE(make_root());
        ASSERT_TRUE(sim_.start(devsim, root_.string(), {"--no-button", "--parports", "1"}));
        saved_params_ = g_params;
        saved_product_ = g_product;
        snprintf(g_product.device_types, sizeof g_product.device_types, "C");
        g_product.printer_ports = 1;
        task_kernel_reset();
        net_reset();
        port_tables_init();
        g_params.pp[0].compat_poll = 10;
        g_params.pp[0].ecp = 0;
    }

    void TearDown() override {
        if (root_.empty()) return; // skipped
        if (port_) {
            lpt_port_destroy(port_);
            port_set_physical(0, port_placeholder());
            port_set_active(0, port_placeholder());
            port_free(port_);
        }
        FakeKernelClock::remove_fake_clock();
        net_reset();
        port_tables_init();
        sim_.stop();
        g_params = saved_params_;
        g_product = saved_product_;
        remove_root();
    }

    void make_port() {
        port_ = static_cast<Ieee1284_Ppdev*>(lpt_port_new(0, 0));
        port_set_physical(0, port_);
        port_set_active(0, port_);
    }
    // connect runs in a task (it sleeps a tick before the identification).
    void connect() {
        bool done = false;
        std::function<void()> fn = [&] {
            port_->connect(0);
            done = true;
        };
        task_create_fn(&fn, "portd");
        ASSERT_TRUE(pump_until([&] { return done; }));
    }
    std::string printer(const std::string& words) { return sim_.command("parport0 " + words); }
    std::vector<std::string> log_lines() {
        std::ifstream in(root_ / "sim" / "parport0.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    int count_requests(const std::string& name, const std::string& extra = "") {
        int n = 0;
        for (const std::string& l : log_lines())
            if (l.find("\"req\":\"" + name + "\"") != std::string::npos &&
                l.find(extra) != std::string::npos)
                ++n;
        return n;
    }
    std::string capture() { return read_file("/sim/parport0.out"); }

    static void pass() { loop_pass(ports_service_all, 0); }
    static bool pump_until(const std::function<bool()>& done, int limit_ms = 10000) {
        return run_passes_until(pass, done, limit_ms);
    }

    DevsimProcess sim_;
    ParamRecord saved_params_{};
    ProductParams saved_product_{};
    Ieee1284_Ppdev* port_ = nullptr;
};

TEST_F(ParallelPortTest, ConstructionClaimsAndSetsThePpdevTimeout) {
    g_params.pp[0].compat_poll = 25;
    make_port();
    EXPECT_EQ(port_->kind, PORT_KIND_LPT);
    EXPECT_STREQ(port_->kind_name, "lpt");
    EXPECT_GE(port_->fd, 0);
    EXPECT_TRUE(port_->claimed);
    EXPECT_EQ(port_->poll_period, 3); // 25 ms rounded up to ticks
    EXPECT_EQ(count_requests("PPSETTIME"), 1);
    // Claimed, released and claimed again around the time-out.
    EXPECT_EQ(count_requests("PPCLAIM"), 2);
    EXPECT_EQ(count_requests("PPRELEASE"), 1);
    // The port set-up's strobe and hold times are refused.
    EXPECT_EQ(port_->control(0, PCTL_STROBE_TIME, 500), -1);
    EXPECT_EQ(port_->control(0, PCTL_SETHOLD_TIME, 500), -1);
}

TEST_F(ParallelPortTest, MissingDeviceNeverConnects) {
    sim_.command("node parport0 remove");
    make_port();
    EXPECT_EQ(port_->fd, -1);
    EXPECT_FALSE(port_->claimed);
    connect();
    EXPECT_FALSE(port_->connected);
    Buffer rec = heap_record("x");
    EXPECT_EQ(port_->enqueue(&rec), 0);
    buffer_release(&rec);
    int32_t word = 0;
    EXPECT_EQ(port_->control(0, PCTL_STATUS_WORD, reinterpret_cast<intptr_t>(&word)), 0);
    EXPECT_EQ(word, 0x200);
}

TEST_F(ParallelPortTest, ConnectReadsTheDeviceIdInNibbleMode) {
    make_port();
    connect();
    EXPECT_TRUE(port_->connected);
    EXPECT_TRUE(port_->compliant);
    EXPECT_STREQ(port_->raw_id, DEFAULT_ID);
    EXPECT_STREQ(port_->manufacturer, "Acme");
    EXPECT_STREQ(port_->model, "SimPrinter LPT");
    EXPECT_EQ(port_->transfer_mode, LPT_MODE_COMPAT);
    EXPECT_EQ(count_requests("PPNEGOT", "\"arg\":4,"), 1);
    EXPECT_EQ(count_requests("PPNEGOT", "\"arg\":256,"), 1); // back to compatibility
    EXPECT_EQ(port_->rx_count, 0);
    EXPECT_EQ(port_->online(), 1);
}

TEST_F(ParallelPortTest, UnreadableIdsLeaveThePrinterNonCompliant) {
    const char* scripts[] = {"id nibble none", "id nibble silent", "id nibble short MFG:X;"};
    for (const char* script : scripts) {
        printer(script);
        make_port();
        connect();
        EXPECT_TRUE(port_->connected) << script; // the printer is there
        EXPECT_FALSE(port_->compliant) << script;
        EXPECT_STREQ(port_->raw_id, "") << script;
        int32_t word = -1;
        port_->control(0, PCTL_STATUS_WORD, reinterpret_cast<intptr_t>(&word));
        EXPECT_EQ(word, 0) << script; // its status still comes from the lines
        // Without IEEE 1284 the port negotiates nothing, ECP included.
        EXPECT_EQ(port_->control(0, PCTL_ECP_MODE, 1), -1) << script;
        lpt_port_destroy(port_);
        port_free(port_);
        port_ = nullptr;
    }
}

TEST_F(ParallelPortTest, SwitchedOffPrinterIsNotConnected) {
    printer("power off");
    make_port();
    connect();
    EXPECT_FALSE(port_->connected);
    EXPECT_EQ(count_requests("PPNEGOT"), 0);
    int32_t word = 0;
    port_->control(0, PCTL_STATUS_WORD, reinterpret_cast<intptr_t>(&word));
    EXPECT_EQ(word, 0x200);
}

TEST_F(ParallelPortTest, JobDataGoesOutThroughTheQueueInOrder) {
    make_port();
    connect();
    std::string data;
    for (int i = 0; i < 4096; ++i)
        data += char(i & 0xFF);
    bool done = false;
    int refused = 0;
    std::function<void()> job = [&] {
        int h = port_->open(PORT_WRITE, 0);
        for (size_t off = 0; off < data.size(); off += 300) {
            Buffer rec = heap_record(data.substr(off, 300));
            if (port_->write(h, &rec, 0) != 1) {
                buffer_release(&rec);
                ++refused;
            }
        }
        Buffer empty = heap_record("");
        if (port_->write(h, &empty, 0) != 1) buffer_release(&empty);
        port_->close(h);
        done = true;
    };
    task_create_fn(&job, "job");
    ASSERT_TRUE(pump_until([&] { return done; }));
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(port_->q_count, 0);
    ASSERT_TRUE(pump_until([&] { return capture().size() >= data.size(); }));
    EXPECT_TRUE(capture() == data) << capture().size();
}

TEST_F(ParallelPortTest, QueueHoldsEightRecordsWhileThePrinterIsBusy) {
    make_port();
    connect();
    printer("busy 100000");
    int h = port_->open(PORT_WRITE, 0); // kernel context: no lock, no waiting
    ASSERT_GT(h, 0);
    int taken = 0;
    constexpr size_t RECORD = 32768; // the device's buffer holds a few of them only
    for (int i = 0; i < 40; ++i) {
        Buffer rec = heap_record(std::string(RECORD, char('a' + i % 26)));
        if (port_->enqueue(&rec))
            ++taken;
        else
            buffer_release(&rec);
        pass();
    }
    // The printer takes nothing: the device backs up and the queue stops at 8 records.
    EXPECT_EQ(port_->q_count, 8);
    EXPECT_EQ(port_->ready(PORT_WRITE, 0), 0);
    EXPECT_EQ(port_->ready(PORT_READ, 0), 1);
    EXPECT_LT(taken, 40);
    printer("busy 0");
    ASSERT_TRUE(pump_until([&] { return port_->q_count == 0; }));
    ASSERT_TRUE(pump_until([&] { return capture().size() >= size_t(taken) * RECORD; }));
    EXPECT_EQ(capture().size(), size_t(taken) * RECORD);
    port_->close(h);
}

TEST_F(ParallelPortTest, EcpOpenSwitchesModeAndCloseReturns) {
    make_port();
    connect();
    // ECP requested while the port is not in compatibility mode: refused.
    port_->transfer_mode = LPT_MODE_NIBBLE;
    EXPECT_EQ(port_->open(PORT_WRITE, 1), -1);
    port_->transfer_mode = LPT_MODE_COMPAT;
    int h = port_->open(PORT_WRITE, 1);
    ASSERT_GT(h, 0);
    EXPECT_EQ(h >> 8, 3);
    EXPECT_EQ(port_->transfer_mode, LPT_MODE_ECP);
    EXPECT_EQ(port_->control(h, PCTL_ECP_CHANNEL, 128), -1);
    EXPECT_EQ(port_->control(h, PCTL_ECP_CHANNEL, -1), -1);
    EXPECT_EQ(port_->control(h, PCTL_ECP_CHANNEL, 2), 0);
    EXPECT_EQ(port_->ecp_channel, 2);
    EXPECT_NE(printer("state").find("\"ecp_channel\":2"), std::string::npos);
    EXPECT_EQ(capture(), ""); // the channel address is no job data
    port_->close(h);
    EXPECT_EQ(port_->transfer_mode, LPT_MODE_COMPAT);
    EXPECT_EQ(port_->ecp_channel, 0);
    // Control code 14 switches by hand.
    EXPECT_EQ(port_->control(0, PCTL_ECP_MODE, 1), 0);
    EXPECT_EQ(port_->transfer_mode, LPT_MODE_ECP);
    EXPECT_EQ(port_->control(0, PCTL_ECP_MODE, 1), -1);
    EXPECT_EQ(port_->control(0, PCTL_ECP_MODE, 0), 0);
    EXPECT_EQ(port_->transfer_mode, LPT_MODE_COMPAT);
}

TEST_F(ParallelPortTest, NibblePollBringsReverseDataToTheOwner) {
    make_port();
    connect();
    bool got = false;
    std::string reply;
    std::function<void()> reader = [&] {
        int h = port_->open(PORT_READ, 0);
        while (reply.size() < 11) {
            task_wait(EV_PORT_DATA, 50);
            Buffer chunk;
            while (chunk_take(port_, &chunk)) {
                reply.append(reinterpret_cast<char*>(chunk.data), size_t(chunk.length));
                chunk_consume(port_, &chunk);
            }
        }
        port_->close(h);
        got = true;
    };
    task_create_fn(&reader, "job");
    pass();
    printer("reverse 48656c6c6f20776f726c64"); // "Hello world"
    ASSERT_TRUE(pump_until([&] { return got; }));
    EXPECT_EQ(reply, "Hello world");
    EXPECT_EQ(port_->transfer_mode, LPT_MODE_COMPAT); // the poll returned to compatibility
}

TEST_F(ParallelPortTest, NoReversePollWithoutPollPeriod) {
    g_params.pp[0].compat_poll = 0;
    make_port();
    connect();
    int before = count_requests("PPNEGOT");
    for (int i = 0; i < 20; ++i)
        pass();
    EXPECT_EQ(count_requests("PPNEGOT"), before);
}

TEST_F(ParallelPortTest, OfflineWhenSwitchedOffUnlessAJobHasThePort) {
    make_port();
    connect();
    printer("power off");
    EXPECT_EQ(port_->online(), 0); // no job: the port daemon lets it go
    port_->lock.count = 1;         // a job has it open
    EXPECT_EQ(port_->online(), 1);
    // The reverse poll's negotiations fail (EIO) meanwhile; the port stays for the job.
    int failed = count_requests("PPNEGOT", "\"errno\":5");
    ASSERT_TRUE(pump_until([&] { return count_requests("PPNEGOT", "\"errno\":5") > failed; }));
    EXPECT_TRUE(port_->connected);
    port_->lock.count = 0;
    int32_t word = 0;
    port_->control(0, PCTL_STATUS_WORD, reinterpret_cast<intptr_t>(&word));
    EXPECT_EQ(word, 0x200);
    char text[512];
    PortTextBuffer out{text, sizeof text};
    ASSERT_EQ(port_->control(0, PCTL_STATUS_TEXT, reinterpret_cast<intptr_t>(&out)), 0);
    EXPECT_NE(strstr(text, "<td>PPRSTATUS<td>7F<td>(S-B-P)"), nullptr) << text;
}

// Released after its printer went off, the port asks no status (ppdev answers only its
// claimer): the status table shows the lines last read, which are also the status word's.
TEST_F(ParallelPortTest, ReleasedPortShowsTheLastStatusWithoutAsking) {
    make_port();
    connect();
    printer("power off");
    EXPECT_EQ(port_->online(), 0);
    port_->disconnect();
    ASSERT_FALSE(port_->claimed);
    int asked = count_requests("PPRSTATUS");
    char text[512];
    PortTextBuffer out{text, sizeof text};
    ASSERT_EQ(port_->control(0, PCTL_STATUS_TEXT, reinterpret_cast<intptr_t>(&out)), 0);
    EXPECT_NE(strstr(text, "<td>PPRSTATUS<td>7F<td>(S-B-P)"), nullptr) << text;
    EXPECT_NE(strstr(text, "<td>PPGETMODE<td>100<td>(COMPAT)"), nullptr) << text;
    EXPECT_EQ(count_requests("PPRSTATUS"), asked);
    EXPECT_TRUE(port_->printer_absent()); // nothing to ask: no printer seen
}

TEST_F(ParallelPortTest, DisconnectDropsTheQueueAndReleases) {
    make_port();
    connect();
    printer("busy 100000");
    int h = port_->open(PORT_WRITE, 0);
    for (int i = 0; i < 40; ++i) {
        Buffer rec = heap_record(std::string(32768, 'z'));
        if (!port_->enqueue(&rec)) buffer_release(&rec);
        pass();
    }
    ASSERT_GT(port_->q_count, 0);
    port_->close(h);
    port_->disconnect();
    EXPECT_EQ(port_->q_count, 0);
    EXPECT_FALSE(port_->claimed);
    EXPECT_FALSE(port_->connected);
    EXPECT_STREQ(port_->raw_id, "");
    connect(); // claimed again, identified again
    EXPECT_TRUE(port_->claimed);
    EXPECT_TRUE(port_->connected);
}

TEST_F(ParallelPortTest, HardWriteErrorGivesUpTheDeviceAndFreesItsWriters) {
    g_params.pp[0].compat_poll = 0; // no reverse poll: the write is the first to meet the loss
    make_port();
    connect();
    bool done = false;
    int wrote = -1;
    std::function<void()> job = [&] {
        int h = port_->open(PORT_WRITE, 0);
        Buffer rec = heap_record("lost");
        wrote = port_->write(h, &rec, 0);
        if (wrote != 1) buffer_release(&rec);
        port_->close(h); // waits until the queue is empty or the device is given up
        done = true;
    };
    sim_.command("node parport0 remove"); // the device goes away under the open port
    task_create_fn(&job, "job");
    ASSERT_TRUE(pump_until([&] { return done; }));
    EXPECT_EQ(wrote, 1);
    EXPECT_EQ(port_->fd, -1);
    EXPECT_EQ(port_->q_count, 0);
    EXPECT_FALSE(port_->connected);
    Buffer rec = heap_record("more");
    EXPECT_EQ(port_->enqueue(&rec), 0); // out of service for the rest of the run
    buffer_release(&rec);
}

// A job's last flush waits while the printer takes data, and gives up (dropping the rest) once
// the printer has taken nothing for the stall limit: the port is free again.
TEST_F(ParallelPortTest, FlushGivesUpOnAPrinterThatTakesNothing) {
    g_params.pp[0].compat_poll = 0; // no reverse poll: the printer only stops taking data
    make_port();
    connect();
    FakeKernelClock::install_fake_clock(clock_ticks());
    printer("power off");
    bool done = false;
    std::function<void()> job = [&] {
        int h = port_->open(PORT_WRITE, 0);
        for (int i = 0; i < 40; ++i) {
            Buffer rec = heap_record(std::string(32768, 'q'));
            if (port_->write(h, &rec, 0) != 1) buffer_release(&rec);
            if (port_->q_count == LPT_QUEUE_MAX) break; // the device has backed up
        }
        port_->close(h); // the flush of the close
        done = true;
    };
    task_create_fn(&job, "job");
    ASSERT_TRUE(pump_until([&] { return port_->q_count == LPT_QUEUE_MAX; }));
    for (int i = 0; i < 20; ++i)
        pass();
    EXPECT_FALSE(done);
    for (Ticks t = 0; t < LPT_STALL_LIMIT - 2 * LPT_STALL_CHECK; t += LPT_STALL_CHECK) {
        FakeKernelClock::advance(LPT_STALL_CHECK);
        pass();
    }
    EXPECT_FALSE(done); // still within the limit
    for (int i = 0; i < 4 && !done; ++i) {
        FakeKernelClock::advance(LPT_STALL_CHECK);
        pass();
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(port_->q_count, 0);
    EXPECT_EQ(port_->lock.count, 0);
}

} // namespace
