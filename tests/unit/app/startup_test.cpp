// Start-up before the main loop, run in a child process (it installs signal handlers and
// counts the start) on a fresh device root without a board; the main loop's poll lists and
// the button's short press.
#include "app/install.h"
#include "runtime/daemon_events.h"
#include "runtime/system.h"
#include "kernel/kernel.h"
#include "io/net.h"
#include "net_reset.h"
#include "net/frame/frame_pool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "device_root.h"
#include "kernel_clock.h"

namespace {

// Runs daemon_start in the child and ends it with `check()`'s verdict (0 when it holds).
template <typename Check> void start_then(Check check) {
    TempDeviceRoot root;
    if (!root.make_root({"etc", "tmp", "var", "dev"})) _exit(3);
    char name[] = "printserverd";
    char* argv[] = {name, nullptr};
    optind = 1;
    install_runtime();
    install_parameters();
    install_frames();
    install_firmware();
    daemon_start(1, argv);
    bool ok = check();
    root.remove_root();
    fflush(nullptr);
    _exit(ok ? 0 : 1);
}

std::vector<char> g_heard;

void idle_task(intptr_t, intptr_t) {}

class MainLoop : public ::testing::Test, protected FakeKernelClock {
  protected:
    void SetUp() override {
        install_fake_clock(1000);
        net_reset();
        settle_loop();
        g_heard.clear();
        after_task_.notify = [](intptr_t) { g_heard.push_back('t'); };
        after_poll_.notify = [](intptr_t) { g_heard.push_back('p'); };
        event_listen(g_loop_after_task, &after_task_);
        event_listen(g_loop_after_poll, &after_poll_);
    }
    void TearDown() override {
        event_unlisten(&after_task_);
        event_unlisten(&after_poll_);
        net_reset();
        remove_fake_clock();
    }
    Listener after_task_, after_poll_;

  private:
    // A pass with no task ready and a wake-up due now: it does not wait, and leaves the loop
    // as at the start, no task run and no turns counted, whatever an earlier test left.
    static void settle_loop() {
        net_wake_by(clock_ticks());
        main_loop_pass();
    }
};

} // namespace

TEST(Startup, CreatesTheRawFramePoolWithEveryRingBufferFree) {
    EXPECT_EXIT(start_then([] { return raw_pool_free_count() == FRAME_RING_BUFFERS; }),
                ::testing::ExitedWithCode(0), "");
}

TEST(Startup, TakesTheInitialAddressFromTheCommandLine) {
    struct Case {
        const char* text;
        bool taken;
    };
    const Case cases[] = {
        {"192.0.2.7", true}, {"192.0.2.256", false}, {"192.0.2", false}, {nullptr, false}};
    for (const Case& c : cases) {
        g_options.initial_ip = c.text;
        uint8_t address[4] = {};
        EXPECT_EQ(options_initial_address(address), c.taken) << (c.text ? c.text : "none");
        if (c.taken) {
            EXPECT_EQ(address[3], 7);
        }
    }
    g_options.initial_ip = nullptr;
}

TEST_F(MainLoop, PollsAfterEveryPassAndBeforeTheWaitOnlyAfterATaskRan) {
    // Each pass starts with a task ready, so no pass waits in the dispatcher.
    ASSERT_GE(task_create(idle_task, 512, 0, 0, "idle1"), 0);
    main_loop_pass(); // no task ran before it; it runs idle1
    ASSERT_GE(task_create(idle_task, 512, 0, 0, "idle2"), 0);
    main_loop_pass(); // idle1 ran in the pass before
    EXPECT_EQ(g_heard, (std::vector<char>{'p', 't', 'p'}));
}

TEST(Button, ADeviceThatWentAwayIsNoLongerWatched) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    NetDispatcher* d = net_dispatcher();
    set_readfds(d, fds[0]);
    close(fds[1]); // the simulator's end is gone: the device reads the end of input
    button_event(fds[0], 1, nullptr);
    EXPECT_FALSE(FD_ISSET(fds[0], &d->readfds)); // no wake-up on it for ever after
    close(fds[0]);
}

TEST(Button, AShortPressTellsItsListenersAndAnyOtherByteNobody) {
    g_heard.clear();
    Listener page;
    page.notify = [](intptr_t) { g_heard.push_back('s'); };
    event_listen(g_button_pressed, &page);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    unsigned before = g_button_events;
    for (const char* event : {"0", "2", "0"}) {
        ASSERT_EQ(write(fds[1], event, 1), 1);
        button_event(fds[0], 1, nullptr);
    }
    event_unlisten(&page);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(g_heard, (std::vector<char>{'s', 's'}));
    EXPECT_EQ(g_button_events, before + 3);
}
