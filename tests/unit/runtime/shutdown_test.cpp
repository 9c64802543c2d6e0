/*
 * Drives the shutdown task through the main loop under a fake clock and checks which stop steps
 * ran, which files changed and which exit status was recorded. A call to system_shutdown only
 * starts the work, and pump then carries it to the recorded exit. Other tests hold the partition
 * open, break the parameter file or plant the warm start marker to see how the shutdown waits,
 * gives up or leaves things alone.
 */
#include "runtime/shutdown_fixture.h"

namespace fs = std::filesystem;

namespace {

// Shared between a test and the task it creates. It lives on the test's stack, so the task must be
// finished with it before the test returns. went_on stays false if system_shutdown never came back
// to the task.
struct Asker {
    int mode;
    bool went_on = false;
};

void ask_task(intptr_t word, intptr_t) {
    auto* a = reinterpret_cast<Asker*>(word);
    system_shutdown(a->mode);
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
    // Two turns let both tasks ask; afterwards they are gone and only the shutdown task remains.
    task_schedule();
    task_schedule();
    EXPECT_FALSE(a.went_on);
    EXPECT_FALSE(b.went_on);
    EXPECT_EQ(task_find("a"), -1);
    EXPECT_EQ(task_find("b"), -1);
    EXPECT_GE(task_find("shutdown"), 0);
    system_shutdown(SHUTDOWN_FACTORY); // from the kernel context: returns, starts nothing
    ASSERT_TRUE(pump(exited));
    EXPECT_EQ(g_exits, std::vector<int>{1});
    EXPECT_EQ(get("/etc/params.dat"), params_); // the first request (a restart) won
}

TEST_F(Shutdown, ModesDecideFilesAndExitStatus) {
    struct Case {
        int mode;
        int status;
        bool params_erased, counters_removed, warm_marker, alive_removed;
    };
    // The bare numbers 1, 7 and -3 expect the same results as SHUTDOWN_RESTART. The firmware mode
    // alone ends with 2 and leaves every checked file as it was.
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
        // The framework has already run SetUp once, so each case first undoes the previous setup.
        // The last SetUp is matched by the framework's own TearDown.
        TearDown();
        SetUp();
        system_shutdown(c.mode);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(pump(exited));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_exits, std::vector<int>{c.status});
        std::string params = get("/etc/params.dat");
        // With the next check this leaves only two outcomes, wholly erased or untouched; a
        // half-written file equals neither text and fails.
        EXPECT_EQ(params == std::string(PARAM_FILE_SIZE, '\xff'), c.params_erased);
        EXPECT_EQ(params == params_, !c.params_erased);
        // Both counter files must share one fate: if only one were removed, both left-hand sides
        // would be false and one of the two checks would fail.
        EXPECT_EQ(!exists("/etc/life") && !exists("/etc/crash"), c.counters_removed);
        EXPECT_EQ(exists("/etc/life") && exists("/etc/crash"), !c.counters_removed);
        EXPECT_EQ(exists("/var/warmstart"), c.warm_marker);
        EXPECT_EQ(!exists("/tmp/alive"), c.alive_removed);
        // This is phase order, not the order of adding: epson_status_release is added first, yet
        // runs after net_stop.
        std::vector<std::string> order = {
            "cancel",          "wifi_terminate",      "ports_stop_all", "job_table_close",
            "bonjour_goodbye", "stop_racoon",         "sockets",        "wifi_thread_stop",
            "net_stop",        "epson_status_release"};
        if (c.mode != SHUTDOWN_FIRMWARE) order.push_back("frames"); // the firmware end comes first
        EXPECT_EQ(g_steps, order);
    }
}

TEST_F(Shutdown, FactoryResetWaitsWhileAnImageHoldsThePartition) {
    ASSERT_EQ(partition_open(0x62), 0); // an image is being received
    system_shutdown(SHUTDOWN_FACTORY);
    Ticks start = now;
    // The condition never holds, so all 200 passes run and the clock moves 2000 ticks while the
    // partition stays taken.
    pump([] { return false; }, 200);
    EXPECT_FALSE(exited());
    // The four are cancel, wifi_terminate, ports_stop_all and job_table_close; bonjour_goodbye has
    // to wait for the partition.
    EXPECT_EQ(g_steps.size(), 4u); // stopped at the partition wait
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
    EXPECT_EQ(g_exits, std::vector<int>{1});
    // Giving up on the parameters doesn't stop the rest of the reset: the counters still go and
    // the marker is still written.
    EXPECT_FALSE(exists("/etc/life"));
    EXPECT_TRUE(exists("/var/warmstart"));
}

TEST_F(Shutdown, WarmStartMarker) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(is_warm_start(), 0);
    EXPECT_EQ(is_warm_start(), 0); // decided and printed once a start
    // One capture spans both calls, so a second printed line would show here.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "iscoldStart\n");
    system_shutdown(SHUTDOWN_RESTART);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pump(exited));
    // Both the cold and the warm message end in this text, so the shutdown itself must print
    // neither.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Start\n"), std::string::npos);
    EXPECT_EQ(fs::status(path("/var/warmstart")).permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_EQ(is_warm_start(), 0); // still this start's state

    // The next start in the same power cycle is a warm one.
    shutdown_state_reset();
    // The reset stands for a new process: the remembered answer is gone, but the marker file is
    // still there.
    testing::internal::CaptureStdout();
    EXPECT_EQ(is_warm_start(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "iswarmStart\n");

    // A factory reset later in the same power cycle finds the marker and leaves it.
    put("/var/warmstart", "kept");
    TearDown();
    SetUp();
    // SetUp has made a new root, so the marker is planted again; its odd content would be lost if
    // the reset rewrote the file.
    put("/var/warmstart", "kept");
    system_shutdown(SHUTDOWN_FACTORY);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pump(exited));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(get("/var/warmstart"), "kept");
}

} // namespace
