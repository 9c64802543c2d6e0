// Restart, factory reset and the end after a firmware write: the shutdown task's steps, files
// and exit statuses, run in-process with the process end replaced by a recorder.
#include "core/flash/partition.h"
#include "core/kernel/kernel.h"
#include "core/net/net.h"
#include "core/params/params.h"
#include "core/system/hooks.h"
#include "core/system/shutdown.h"
#include "core/system/system.h"
#include "core/system/system_text.h"
#include "platform/board_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "device_root.h"
#include "kernel_clock.h"

namespace fs = std::filesystem;

namespace {

// The recorders are lambdas without captures, so what they record has to live at namespace scope.
std::vector<int> g_exits;
std::vector<std::string> g_steps;

#define STEP(name) [] { g_steps.push_back(name); }

// Gives each test its own device tree, a fake clock and recorders in place of the hooks and the
// process end. Some tests call TearDown and SetUp themselves to start afresh halfway, so the two
// must stay a matched pair that can be repeated.
class Shutdown : public ::testing::Test, protected FakeKernelClock, protected TempDeviceRoot {
  protected:
    void SetUp() override {
        // The directories come first: put opens a file for writing but does not create the
        // directory it lies in.
        ASSERT_TRUE(make_root({"etc", "tmp", "var", "flash"}));
        install_fake_clock(1000);
        net_reset();
        shutdown_state_reset();
        g_exits.clear();
        g_steps.clear();
        // Unlike exit, the recorder returns, so the test goes on and can look at the files and
        // steps left behind.
        shutdown_exit = [](int status) { g_exits.push_back(status); };
        g_board_fd = -1;
        g_product.hw_project = 311;
        g_hooks.wifi_terminate = STEP("wifi_terminate");
        g_hooks.ports_stop_all = STEP("ports_stop_all");
        g_hooks.job_table_close = STEP("job_table_close");
        g_hooks.bonjour_goodbye = STEP("bonjour_goodbye");
        g_hooks.stop_racoon = STEP("stop_racoon");
        g_hooks.wifi_thread_stop = STEP("wifi_thread_stop");
        g_hooks.net_stop = STEP("net_stop");
        g_hooks.epson_status_release = STEP("epson_status_release");
        put("/etc/life", "7");
        put("/etc/crash", "2");
        put("/tmp/alive", "1");
        // The explicit length keeps the embedded zero bytes: 8 + 1 for the name and 2 + 1 for the
        // value make 12. Without it the string would end after sys_name.
        params_ = std::string("sys_name\0NP\0", 12);
        // Filled up with 0xff to the full size, so an erased file, which is all 0xff, differs from
        // this one only in the first 12 bytes.
        params_.resize(PARAM_FILE_SIZE, '\xff');
        put("/etc/params.dat", params_);
    }
    void TearDown() override {
        remove_fake_clock();
        net_reset();
        shutdown_exit = exit;
        g_hooks = SystemHooks{};
        partition_release();
        remove_root();
    }

    // Main-loop passes with the clock moving 10 ticks each, until `done` or `limit` passes.
    template <typename F> static bool pump(F done, int limit = 2000) {
        // The condition is tested before each pass, so one that already holds moves no time. The
        // default limit of 2000 passes covers 20000 ticks.
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            // The clock moves before the timers run, so those falling due in this step fire now
            // and a task they ready can get its turn in the same pass.
            now += 10;
            timers_run(now);
            net_poll(0);
            task_schedule();
        }
        // Catches a condition that became true in the very last pass.
        return done();
    }
    static bool exited() { return !g_exits.empty(); }

    void put(const char* logical, const std::string& s) const { write_file(logical, s); }
    std::string get(const char* logical) const { return read_file(logical); }

    std::string params_;
};

// Handed to a task by address through its integer argument, so it must outlive the task; the tests
// keep it in a local variable.
struct Asker {
    int mode;
    bool went_on = false;
};

void ask_task(intptr_t word, intptr_t) {
    auto* a = reinterpret_cast<Asker*>(word);
    system_shutdown(a->mode);
    // Reached only when system_shutdown returns to the calling task, which is what the tests read
    // from this flag.
    a->went_on = true;
}

TEST_F(Shutdown, ModeNoneFromATaskReturnsAndTheTaskGoesOn) {
    Asker a{SHUTDOWN_NONE};
    ASSERT_GE(task_create(ask_task, 4096, reinterpret_cast<intptr_t>(&a), 0, "asker"), 0);
    pump([] { return task_ready_count() == 0; });
    EXPECT_TRUE(a.went_on);
    EXPECT_FALSE(shutdown_pending());
    EXPECT_EQ(task_find("shutdown"), -1);
}

TEST_F(Shutdown, TwoTasksAskingForARestartStartOneShutdownAndBothEnd) {
    Asker a{SHUTDOWN_RESTART}, b{SHUTDOWN_FACTORY};
    task_create(ask_task, 4096, reinterpret_cast<intptr_t>(&a), 0, "a");
    task_create(ask_task, 4096, reinterpret_cast<intptr_t>(&b), 0, "b");
    // One turn for each asker. Neither comes back from system_shutdown, so both names are gone
    // while the shutdown task is already there.
    task_schedule();
    task_schedule();
    EXPECT_FALSE(a.went_on);
    EXPECT_FALSE(b.went_on);
    EXPECT_EQ(task_find("a"), -1);
    EXPECT_EQ(task_find("b"), -1);
    EXPECT_GE(task_find("shutdown"), 0);
    system_shutdown(SHUTDOWN_FACTORY); // from the kernel context: returns, starts nothing
    ASSERT_TRUE(pump(exited));
    // Three requests were made, yet the process end is recorded once.
    EXPECT_EQ(g_exits, std::vector<int>{1});
    EXPECT_EQ(get("/etc/params.dat"), params_); // the first request (a restart) won
}

TEST_F(Shutdown, ModesDecideFilesAndExitStatus) {
    struct Case {
        int mode;
        int status;
        bool params_erased, counters_removed, warm_marker, alive_removed;
    };
    // The bare numbers 1, 7 and -3 expect the same results as SHUTDOWN_RESTART. Only the firmware
    // row keeps /tmp/alive and leaves no warm start marker.
    const Case cases[] = {
        {SHUTDOWN_FIRMWARE, 2, false, false, false, false},
        {SHUTDOWN_RESTART, 1, false, false, true, true},
        {SHUTDOWN_FACTORY, 1, true, true, true, true},
        {1, 1, false, false, true, true},
        {7, 1, false, false, true, true},
        {-3, 1, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each row needs a fresh tree and empty recorders. With the last row's status still in
        // g_exits, exited would be true at once and pump would do nothing.
        TearDown();
        SetUp();
        system_shutdown(c.mode);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(pump(exited));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_exits, std::vector<int>{c.status});
        std::string params = get("/etc/params.dat");
        // The two comparisons together also catch a partly rewritten file: it equals neither the
        // erased content nor the original, so it fails whichever the row expects.
        EXPECT_EQ(params == std::string(PARAM_FILE_SIZE, '\xff'), c.params_erased);
        EXPECT_EQ(params == params_, !c.params_erased);
        // Checked as a pair in the same way: if just one of the two counters is gone, the row
        // fails whether or not it expects removal.
        EXPECT_EQ(!exists("/etc/life") && !exists("/etc/crash"), c.counters_removed);
        EXPECT_EQ(exists("/etc/life") && exists("/etc/crash"), !c.counters_removed);
        EXPECT_EQ(exists("/var/warmstart"), c.warm_marker);
        EXPECT_EQ(!exists("/tmp/alive"), c.alive_removed);
        // Comparing whole vectors checks the order and also that each hook ran exactly once, in
        // every mode.
        const std::vector<std::string> order = {
            "wifi_terminate", "ports_stop_all",   "job_table_close", "bonjour_goodbye",
            "stop_racoon",    "wifi_thread_stop", "net_stop",        "epson_status_release"};
        EXPECT_EQ(g_steps, order);
    }
}

TEST_F(Shutdown, FactoryResetWaitsWhileAnImageHoldsThePartition) {
    ASSERT_EQ(partition_open(0x62), 0); // an image is being received
    system_shutdown(SHUTDOWN_FACTORY);
    Ticks start = now;
    // A condition that never holds makes pump use all its passes: 200 of them move the clock by
    // 2000 ticks.
    pump([] { return false; }, 200);
    EXPECT_FALSE(exited());
    // The three are wifi_terminate, ports_stop_all and job_table_close; bonjour_goodbye and the
    // rest come only after the partition is free.
    EXPECT_EQ(g_steps.size(), 3u); // stopped at the partition wait
    partition_close(0);            // the image ends (refused: nothing came)
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pump(exited));
    testing::internal::GetCapturedStdout();
    EXPECT_GE(now - start, 300); // 150 ticks after each attempt
    EXPECT_EQ(g_exits, std::vector<int>{1});
    EXPECT_EQ(get("/etc/params.dat"), std::string(PARAM_FILE_SIZE, '\xff'));
}

TEST_F(Shutdown, EndAfterFirmwareWriteRetriesWithoutSpinning) {
    ASSERT_EQ(partition_open(0x62), 0);
    system_shutdown(SHUTDOWN_FIRMWARE);
    // A retry that never waited would hold the daemon thread inside one scheduler turn.
    pump([] { return false; }, 50);
    EXPECT_FALSE(exited());
    // Firmware mode waits for the partition as well: no exit in 500 ticks while it is open, then
    // status 2 once it is closed.
    partition_close(0);
    ASSERT_TRUE(pump(exited));
    EXPECT_EQ(g_exits, std::vector<int>{2});
}

TEST_F(Shutdown, BrokenParameterFileIsGivenUpAfterBoundedTries) {
    fs::remove(path("/etc/params.dat"));
    fs::create_directories(path("/etc/params.dat")); // cannot be opened as a file
    system_shutdown(SHUTDOWN_FACTORY);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pump(exited));
    testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("shutdown: parameter partition not opened"), std::string::npos);
    // Giving up on the parameters does not stop the rest: the status is that of a normal factory
    // reset, the life counter is removed and the marker is written.
    EXPECT_EQ(g_exits, std::vector<int>{1});
    EXPECT_FALSE(exists("/etc/life"));
    EXPECT_TRUE(exists("/var/warmstart"));
}

TEST_F(Shutdown, WarmStartMarker) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(is_warm_start(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "iscoldStart\n");
    system_shutdown(SHUTDOWN_RESTART);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pump(exited));
    testing::internal::GetCapturedStdout();
    // The mask keeps the nine read, write and execute bits and drops the special ones before the
    // comparison.
    EXPECT_EQ(fs::status(path("/var/warmstart")).permissions() & fs::perms::all, fs::perms(0644));
    testing::internal::CaptureStdout();
    EXPECT_EQ(is_warm_start(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "iswarmStart\n");

    // A factory reset later in the same power cycle finds the marker and leaves it.
    put("/var/warmstart", "kept");
    TearDown();
    SetUp();
    // SetUp made a new, empty tree, so the marker has to be put there again. Its odd content would
    // show if the shutdown rewrote the file.
    put("/var/warmstart", "kept");
    system_shutdown(SHUTDOWN_FACTORY);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pump(exited));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(get("/var/warmstart"), "kept");
}

} // namespace

namespace {

// A setting is stored as name, zero byte, value, zero byte. The closing zero makes the value match
// to its end, so looking for 910 does not find 9101.
bool file_has(const std::string& file, const std::string& name, const std::string& value) {
    return file.find(name + '\0' + value + '\0') != std::string::npos;
}

using RemoteConfig = Shutdown;

TEST_F(RemoteConfig, SettingsBitsWriteTheParameterFile) {
    params_load();
    // The file is expected to hold these two values afterwards, as "on" for 1 and "off" for 0.
    g_params.ip_dhcp = 1;
    g_params.ip_bootp = 0;
    remote_config_apply(0x8000 | 0x10000 | 0x400 | 0x2000, 9101);
    std::string file = get("/etc/params.dat");
    EXPECT_TRUE(file_has(file, "lp1_tcp_port", "9101"));
    EXPECT_TRUE(file_has(file, "ip_bootp", "off"));
    EXPECT_TRUE(file_has(file, "ip_dhcp", "on"));
    EXPECT_EQ(file.find("nw_name"), std::string::npos); // no such parameter: nothing stored
    EXPECT_FALSE(shutdown_pending());                   // no restart without 0x100
}

TEST_F(RemoteConfig, RestartAndFactoryReset) {
    params_load();
    remote_config_apply(0x100, 0);
    EXPECT_TRUE(shutdown_pending());
    // This capture stays open over both shutdowns and is collected at the end, as gtest allows
    // only one capture of standard output at a time.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pump(exited));
    EXPECT_EQ(get("/etc/params.dat"), params_); // a restart keeps the settings

    TearDown();
    SetUp();
    params_load();
    // With -1 every bit is set, the settings bits and 0x100 included, yet the outcome is a factory
    // reset: the file ends fully erased, without the port 9101.
    remote_config_apply(-1, 9101);
    ASSERT_TRUE(pump(exited));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(get("/etc/params.dat"), std::string(PARAM_FILE_SIZE, '\xff'));
}

} // namespace
