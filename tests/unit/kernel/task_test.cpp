/*
 * Drives the task kernel through its public calls and checks states, ids, events and timers
 * between scheduler turns. A test creates tasks, which are only queued; run_ready or task_schedule
 * then runs them until they wait, yield or end, and control comes back to the test. Results travel
 * through a Probe passed as arg1, or through statics and globals where the body is a lambda
 * without captures. Time is the fixture's `now`, which moves only when a test moves it; the slice
 * test alone uses the wall clock.
 */
#include "kernel_fixture.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace {

// What a test task saw, shared with the test body through arg1.
struct Probe {
    // The test sets mask and timeout before the task's first turn, since waiter reads them only
    // then.
    uint32_t mask = 0;
    int32_t timeout = 0;
    // The start values of got, woke_at and self differ from the results the tests expect, so a
    // task that did not get that far is noticed. self starts at -2 because -1 is the id of the
    // kernel context.
    uint32_t got = 0xFFFFFFFF;
    Ticks woke_at = -1;
    int runs = 0;
    intptr_t arg2 = 0;
    int self = -2;
};

// Fills in the first fields before it waits and the others after, so a test can tell a task that
// is still waiting from one that woke. The Probe must outlive the task's last turn.
void waiter(intptr_t arg1, intptr_t arg2) {
    auto* p = reinterpret_cast<Probe*>(arg1);
    p->arg2 = arg2;
    p->self = task_current_id();
    ++p->runs;
    p->got = task_wait(p->mask, p->timeout);
    p->woke_at = clock_ticks();
    task_exit();
}

void idle_forever(intptr_t, intptr_t) {
    for (;;)
        task_wait(0x80000000u, 0);
}

void ends_at_once(intptr_t, intptr_t) {
    task_exit();
}

using TaskTest = KernelTest;

TEST_F(TaskTest, NewTaskStartsInItsEntryWithBothArgumentsOnALaterTurn) {
    Probe p;
    p.mask = 0x4;
    int id = task_create(waiter, 256, reinterpret_cast<intptr_t>(&p), 0x5eed, "probe");
    ASSERT_EQ(id, 0);
    EXPECT_EQ(p.runs, 0); // queued ready, not run yet
    EXPECT_EQ(task_ready_count(), 1);
    EXPECT_EQ(task_slot(id)->state, TASK_READY);
    task_schedule();
    EXPECT_EQ(p.runs, 1);
    EXPECT_EQ(p.arg2, 0x5eed);
    EXPECT_EQ(p.self, id);
    EXPECT_EQ(task_slot(id)->state, TASK_WAITING);
    // The task is waiting, so control is back in the kernel context, which has id -1 and a name of
    // its own.
    EXPECT_EQ(task_current_id(), -1);
    EXPECT_STREQ(task_name(-1), "_Kernel_");
}

TEST_F(TaskTest, FortyNinthCreateFailsAndTheLowestFreedIdIsReused) {
    // Ids are handed out from 0 upwards in an empty table, so the loop index is also the expected
    // id.
    for (int i = 0; i < TASK_MAX; ++i)
        ASSERT_EQ(task_create(i == 3 || i == 7 ? ends_at_once : idle_forever, 64, 0, 0, "t"), i);
    EXPECT_EQ(task_create(idle_forever, 64, 0, 0, "extra"), -1);
    run_ready(); // tasks 3 and 7 end
    EXPECT_EQ(task_slot(3)->state, TASK_FREE);
    EXPECT_EQ(task_slot(7)->state, TASK_FREE);
    EXPECT_EQ(task_create(idle_forever, 64, 0, 0, "again"), 3);
    EXPECT_EQ(task_create(idle_forever, 64, 0, 0, "again"), 7);
    EXPECT_EQ(task_create(idle_forever, 64, 0, 0, "again"), -1);
}

TEST_F(TaskTest, SleepWithZeroMaskReturnsTimeoutAfterItsTicks) {
    Probe p;
    p.mask = 0;
    p.timeout = 100;
    task_create(waiter, 256, reinterpret_cast<intptr_t>(&p), 0, "sleeper");
    run_ready();
    // The clock stood still during run_ready, so this is also the tick at which the sleep began.
    Ticks start = now;
    // One tick short of the deadline the task must still sleep; the next tick is the deadline
    // itself and wakes it.
    advance(99);
    EXPECT_EQ(p.woke_at, -1);
    advance(1);
    EXPECT_EQ(p.got, EV_TIMEOUT);
    EXPECT_EQ(p.woke_at, start + 100);
}

TEST_F(TaskTest, EventBeforeTimeoutWinsAndCancelsTheTimer) {
    Probe p;
    p.mask = 0x10;
    p.timeout = 50;
    int id = task_create(waiter, 256, reinterpret_cast<intptr_t>(&p), 0, "w");
    run_ready();
    EXPECT_EQ(task_waits_for(id, 0x10), 1);
    // The wait armed a timer for its timeout. Once the event has won, INT64_MAX below means that
    // no timer is left to wake the task later.
    EXPECT_EQ(timer_next_deadline(), now + 50);
    task_signal(id, 0x10);
    run_ready();
    EXPECT_EQ(p.got, 0x10u);
    EXPECT_EQ(timer_next_deadline(), INT64_MAX);
}

TEST_F(TaskTest, EventOutsideTheMaskStaysPendingForALaterWait) {
    struct State {
        uint32_t first = 0, second = 0;
    } s;
    // The unary plus turns the lambda into a plain function pointer, the form a task entry needs;
    // it can capture nothing, so the state comes in through arg1.
    auto body = +[](intptr_t arg1, intptr_t) {
        auto* st = reinterpret_cast<State*>(arg1);
        st->first = task_wait(0x4, 0);
        st->second = task_wait(0x10, 0);
        task_exit();
    };
    int id = task_create(body, 256, reinterpret_cast<intptr_t>(&s), 0, "w");
    run_ready();
    task_signal(id, 0x10); // not awaited: no wake-up
    EXPECT_EQ(task_ready_count(), 0);
    EXPECT_EQ(task_slot(id)->state, TASK_WAITING);
    // Now 0x14 is pending. The first wait takes 0x4 and leaves 0x10, which the second wait finds
    // at once.
    task_signal(id, 0x4);
    EXPECT_EQ(run_ready(), 1); // second wait found 0x10 pending: no further turn
    EXPECT_EQ(s.first, 0x4u);
    EXPECT_EQ(s.second, 0x10u);
    EXPECT_EQ(task_slot(id)->state, TASK_FREE);
}

TEST_F(TaskTest, BroadcastReachesOnlyWaitersWithAllItsBits) {
    Probe p;
    p.mask = EV_LINK_CHANGE;
    Probe other;
    other.mask = 0x4;
    int id = task_create(waiter, 256, reinterpret_cast<intptr_t>(&p), 0, "dhcp");
    int other_id = task_create(waiter, 256, reinterpret_cast<intptr_t>(&other), 0, "other");
    run_ready();

    // Unlike task_signal, a broadcast leaves nothing pending in a task that is not waiting for it.
    task_broadcast(EV_ARP_REPLY); // nobody waits for it
    EXPECT_EQ(task_slot(id)->pending, 0u);
    EXPECT_EQ(task_slot(other_id)->pending, 0u);
    EXPECT_EQ(task_ready_count(), 0);

    task_broadcast(EV_LINK_CHANGE | 0x20);
    // The whole broadcast value becomes pending, not just the part the task waits for.
    EXPECT_EQ(task_slot(id)->pending, EV_LINK_CHANGE | 0x20);
    EXPECT_EQ(task_slot(other_id)->pending, 0u);
    run_ready();
    EXPECT_EQ(p.got, EV_LINK_CHANGE); // the wait takes its own bits
}

TEST_F(TaskTest, IdsOutsideTheTableAreIgnored) {
    Probe p;
    // With every bit awaited, a signal or post that reached this task by mistake would make it
    // ready.
    p.mask = 0xFFFFFFFF;
    int id = task_create(waiter, 256, reinterpret_cast<intptr_t>(&p), 0, "w");
    run_ready();
    Buffer record;
    uint8_t byte = 0;
    // The record holds one real byte, so the 0 from task_post_record is due to the id and not to
    // an empty record.
    record.data = record.base = &byte;
    record.length = record.size = 1;
    // 48 is the first id past the table, and -1 is both the kernel context and the result of a
    // failed create.
    for (int bad : {48, 1000, -5, -1}) {
        SCOPED_TRACE(bad);
        task_signal(bad, 0xFFFFFFFF);
        task_post(bad, 1, 1);
        task_mailbox_post(bad, 7);
        EXPECT_EQ(task_post_record(bad, &record), 0);
        EXPECT_EQ(task_slot(bad), nullptr);
        EXPECT_EQ(task_waits_for(bad, 0xFFFFFFFF), 0);
        EXPECT_EQ(task_service(bad), nullptr);
        EXPECT_EQ(task_context(bad), nullptr);
    }
    EXPECT_EQ(task_ready_count(), 0);
    EXPECT_EQ(task_slot(id)->pending, 0u);
}

TEST_F(TaskTest, YieldGoesBehindTheOtherReadyTasks) {
    // Static so that the lambda can use it without a capture, and cleared because it keeps its
    // contents when the test is repeated.
    static std::vector<int> order;
    order.clear();
    auto body = +[](intptr_t tag, intptr_t) {
        order.push_back(static_cast<int>(tag));
        task_yield();
        order.push_back(static_cast<int>(tag) + 10);
        task_exit();
    };
    task_create(body, 256, 1, 0, "a");
    task_create(body, 256, 2, 0, "b");
    run_ready();
    // Task 1 yields behind task 2, which is already queued, so both first halves come before
    // either second half.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 11, 12}));
}

// Each look at the slice is recorded with the time since a mark set just before the switch it
// follows. A look within half a millisecond of its mark must find the slice new; one later may
// find it over only when the switch itself came late (a loaded core, an emulator), which a
// look on a quiet machine never does.
struct SliceLook {
    bool over;
    int64_t since_mark_ns;
};
// Globals, because look_at_slice is called from a task body that cannot capture.
std::vector<SliceLook> g_looks;
std::chrono::steady_clock::time_point g_mark;

void look_at_slice() {
    auto since = std::chrono::steady_clock::now() - g_mark;
    g_looks.push_back(
        {task_slice_over(), std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()});
}

TEST_F(TaskTest, SliceIsOverAfterHalfAMillisecondOfRunningAndNewAfterASwitch) {
    constexpr int64_t SLICE_NS = 500'000;
    g_looks.clear();
    auto busy = +[](intptr_t, intptr_t) {
        look_at_slice(); // just switched in
        // Six times the slice, spent on the wall clock: the slice is measured in real time, and
        // the fake clock does not move here.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
        while (std::chrono::steady_clock::now() < until) {
        }
        look_at_slice(); // ran past the slice
        // The mark has to be renewed right before the yield; otherwise the third look would count
        // the 3 ms of work as time since its switch.
        g_mark = std::chrono::steady_clock::now();
        // No other task is ready, so the same task comes straight back, yet it must get a new
        // slice.
        task_yield();
        look_at_slice(); // a new turn
        task_exit();
    };
    task_create(busy, 256, 0, 0, "busy");
    g_mark = std::chrono::steady_clock::now();
    run_ready();
    ASSERT_EQ(g_looks.size(), 3u);
    EXPECT_TRUE(g_looks[1].over);
    for (size_t i : {size_t{0}, size_t{2}})
        EXPECT_TRUE(!g_looks[i].over || g_looks[i].since_mark_ns >= SLICE_NS)
            << "look " << i << " found the slice over " << g_looks[i].since_mark_ns
            << " ns after its switch";
    EXPECT_FALSE(task_slice_over()); // the kernel context has no slice
}

TEST_F(TaskTest, FindNamePtypeAndServiceBookkeeping) {
    static int running;
    running = 2; // set on every run: a repeated run starts from the same count
    auto* service = reinterpret_cast<ServiceRecord*>(&running); // opaque to the kernel
    auto body = +[](intptr_t, intptr_t) {
        task_set_ptype(0x800000, 0x6000);
        task_wait(0x4, 0);
        task_exit();
    };
    task_create(idle_forever, 256, 0, 0, "first");
    int id = task_create(body, 256, 0, 0, "enpc");
    task_set_service(id, service, &running);
    // The body sets its ptype pair itself, so a search by ptype can find it only after this run.
    run_ready();
    EXPECT_EQ(task_find("enpc"), id);
    EXPECT_EQ(task_find("ENPC"), -1);
    EXPECT_STREQ(task_name(id), "enpc");
    EXPECT_EQ(task_find_by_ptype(0x800000, 0x6000), id);
    // Both numbers of the pair must match; one alone is not enough.
    EXPECT_EQ(task_find_by_ptype(0x800000, 0x6001), -1);
    EXPECT_EQ(task_find_by_ptype(0x1, 0x6000), -1);
    EXPECT_EQ(task_service(id), service);

    task_signal(id, 0x4);
    run_ready();
    EXPECT_EQ(running, 1); // the ended task lowered its service's count
    EXPECT_EQ(task_find("enpc"), -1);
}

TEST_F(TaskTest, EveryTaskGetsItsOwnContextAndGivesItBack) {
    static std::vector<int> made;
    static std::vector<void*> given_back;
    static int refuse_after;
    made.clear();
    given_back.clear();
    refuse_after = 2;
    static TaskContextProvider provider;
    provider.create = [](int id) -> void* {
        // After two contexts have been made the provider refuses, which must make the third create
        // fail.
        if (static_cast<int>(made.size()) == refuse_after) return nullptr;
        made.push_back(id);
        // The offset keeps the marker for id 0 from being null, which would count as a refusal.
        return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + id)); // a marker
    };
    provider.destroy = [](void* context) { given_back.push_back(context); };
    task_context_provider_add(&provider);
    auto body = +[](intptr_t, intptr_t) {
        task_wait(0x4, 0);
        task_exit();
    };
    int a = task_create(body, 256, 0, 0, "a");
    int b = task_create(body, 256, 0, 0, "b");
    EXPECT_EQ(task_create(body, 256, 0, 0, "c"), -1); // no context: no task
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(made, (std::vector<int>{a, b}));
    void* context_a = task_context(a);
    EXPECT_NE(context_a, nullptr);
    EXPECT_NE(context_a, task_context(b));
    run_ready();
    task_signal(a, 0x4);
    run_ready();
    // Only the context of the ended task comes back; b is still waiting and keeps its own.
    EXPECT_EQ(given_back, (std::vector<void*>{context_a}));
    EXPECT_EQ(task_context(a), nullptr);
    // Taken off again so that tasks of later tests do not get their contexts from this provider.
    task_context_provider_remove(&provider);
}

TEST_F(TaskTest, KernelContextCallsReturnAtOnce) {
    // There is no task to suspend here, so a wait returns 0 without blocking, even with a timeout.
    EXPECT_EQ(task_wait(0x4, 10), 0u);
    EXPECT_EQ(task_receive(0, 10), -1);
    EXPECT_EQ(task_take_events(0xFFFFFFFF), 0u);
    Buffer record;
    EXPECT_EQ(task_get_record(&record), 0);
    task_yield(); // nothing to yield
    EXPECT_EQ(task_ready_count(), 0);
}

TEST_F(TaskTest, SchedulerRecordsTheLongestRun) {
    auto body = +[](intptr_t, intptr_t) {
        now += 7; // the task "runs" for 7 ticks
        task_wait(0x4, 0);
        now += 3;
        task_exit();
    };
    int id = task_create(body, 256, 0, 0, "slow");
    run_ready();
    // The turn from entry to the wait spans 7 ticks of the fake clock.
    EXPECT_EQ(task_slot(id)->tmax, 7);
}

TEST_F(TaskTest, ResetDropsWaitingTasksAndTheirTimers) {
    Probe p;
    p.mask = 0x4;
    p.timeout = 30;
    task_create(waiter, 256, reinterpret_cast<intptr_t>(&p), 0, "w");
    task_create(idle_forever, 256, 0, 0, "x");
    run_ready();
    task_kernel_reset();
    // The waiter's 30-tick timer must go with its task, or it would fire for a slot that is free
    // or has a new owner.
    EXPECT_EQ(timer_next_deadline(), INT64_MAX);
    EXPECT_EQ(task_find("w"), -1);
    EXPECT_EQ(task_find("x"), -1);
    EXPECT_EQ(task_create(idle_forever, 256, 0, 0, "y"), 0);
}

} // namespace
