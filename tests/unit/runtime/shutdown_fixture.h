// The shutdown task in a temporary device root, with one recording step per stop phase and
// a recorder in place of the process end.
#pragma once
#include "kernel/kernel.h"
#include "product/product.h"
#include "runtime/shutdown.h"
#include "runtime/stop_steps.h"
#include "runtime/system.h"
#include "storage/partition.h"
#include "platform/board_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device_root.h"
#include "kernel_clock.h"
#include "taking_firmware_sink.h"

namespace fs = std::filesystem;

// Exit statuses in the order they were asked for; comparing the whole vector also shows that the
// end came only once.
inline std::vector<int> g_exits;
inline std::vector<std::string> g_steps;

#define STEP(name) [] { g_steps.push_back(name); }

// One recording step per phase, added out of order: the list keeps them in phase order.
inline StopStep g_recording_steps[] = {
    {{}, StopPhase::PrinterStatus, "", STEP("epson_status_release")},
    {{}, StopPhase::Wireless, "", STEP("wifi_terminate")},
    {{}, StopPhase::Cancel, "", STEP("cancel")},
    {{}, StopPhase::Frames, "", STEP("frames")},
    {{}, StopPhase::Ports, "", STEP("ports_stop_all")},
    {{}, StopPhase::JobTable, "", STEP("job_table_close")},
    {{}, StopPhase::Announcements, "", STEP("bonjour_goodbye")},
    {{}, StopPhase::Sockets, "", STEP("sockets")},
    {{}, StopPhase::Ipsec, "", STEP("stop_racoon")},
    {{}, StopPhase::WirelessThread, "", STEP("wifi_thread_stop")},
    {{}, StopPhase::Network, "", STEP("net_stop")},
};

// Each test gets a new device root, a fake clock and empty records. Nothing moves by itself: a
// test asks for a shutdown, then calls pump to let the timers and tasks run.
class Shutdown : public ::testing::Test, protected FakeKernelClock, protected TempDeviceRoot {
  protected:
    void SetUp() override {
        ASSERT_TRUE(make_root({"etc", "tmp", "var", "flash"}));
        install_fake_clock(1000);
        partition_firmware_sink_add(&taking_firmware_sink());
        shutdown_state_reset();
        g_exits.clear();
        g_steps.clear();
        // Unlike exit, the recorder returns, so the test lives on to look at the files, but code
        // after the end of the process runs too.
        shutdown_exit = [](int status) { g_exits.push_back(status); };
        g_board_fd = -1;
        g_product.hw_project = 311;
        for (StopStep& step : g_recording_steps)
            stop_step_add(&step);
        put("/etc/life", "7");
        put("/etc/crash", "2");
        put("/tmp/alive", "1");
        // The explicit length of 12 keeps the embedded zero bytes; a plain C string would stop
        // after sys_name. The 0xff padding means an erased file differs from this one only in
        // those first bytes.
        params_ = std::string("sys_name\0NP\0", 12);
        params_.resize(PARAM_FILE_SIZE, '\xff');
        put("/etc/params.dat", params_);
    }
    void TearDown() override {
        remove_fake_clock();
        shutdown_exit = exit;
        // The recording steps are shared by all tests, so the list has to let go of them before
        // the next SetUp adds them again.
        stop_steps_clear();
        partition_firmware_sink_remove(&taking_firmware_sink());
        partition_release();
        remove_root();
    }

    // Main-loop passes with the clock moving 10 ticks each, until `done` or `limit` passes.
    template <typename F> static bool pump(F done, int limit = 2000) {
        // The condition is tested before the clock moves, so one that already holds costs no pass.
        // The default limit covers 2000 * 10 = 20000 ticks.
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            now += 10;
            // Timers come before the scheduler, so a task made ready by a timer can run in the
            // same pass.
            timers_run(now);
            task_schedule();
        }
        return done();
    }
    static bool exited() { return !g_exits.empty(); }

    void put(const char* logical, const std::string& s) const { write_file(logical, s); }
    std::string get(const char* logical) const { return read_file(logical); }

    std::string params_;
};
