/*
 * Checks the ways a task is sent data: typed messages, records and the mailbox word. The bodies
 * mostly park on event 0x4 or on their first wait while the test, in the kernel context, fills the
 * queues; run_ready then lets them go on. Results come back through a struct on the test's stack,
 * passed as the task's first argument, so the test has to outlast the task's use of it.
 */
#include "kernel_fixture.h"

#include <utility>
#include <vector>

namespace {

struct Inbox {
    uint32_t type = 0;
    int32_t timeout = 0;
    int receives = 1;
    std::vector<int32_t> values;
    std::vector<uint32_t> woke;
    // Stays -1 until the receiver has made its last receive.
    Ticks done_at = -1;
};

void receiver(intptr_t arg1, intptr_t) {
    auto* in = reinterpret_cast<Inbox*>(arg1);
    for (int i = 0; i < in->receives; ++i)
        in->values.push_back(task_receive(in->type, in->timeout));
    in->done_at = clock_ticks();
    task_exit();
}

// Must be called from the receiving task, as it looks at the current task's slot. Testing
// msg_count first means that the receive, which takes type 0 for any message, finds one and does
// not wait.
void drain_all(Inbox* in) {
    TaskSlot* self = task_slot(task_current_id());
    while (self->msg_count > 0)
        in->values.push_back(task_receive(0, 0));
}

using MessageTest = KernelTest;

TEST_F(MessageTest, SeventeenthMessageIsLostButBit23StillWakes) {
    Inbox in;
    auto body = +[](intptr_t arg1, intptr_t) {
        auto* in = reinterpret_cast<Inbox*>(arg1);
        // Parks the task so that the sixteen posts pile up with no receive between them.
        task_wait(0x4, 0);
        in->woke.push_back(task_wait(EV_MESSAGE, 0)); // bit 23 already pending
        in->woke.push_back(task_wait(EV_MESSAGE, 0)); // only the 17th can wake this
        drain_all(in);
        task_exit();
    };
    int id = task_create(body, 256, reinterpret_cast<intptr_t>(&in), 0, "m");
    run_ready();
    for (int i = 1; i <= 16; ++i)
        task_post(id, 1, i);
    task_signal(id, 0x4);
    run_ready();
    // Sixteen posts left a single pending bit: the first wait used it up, and the second one
    // sleeps although sixteen messages are queued.
    ASSERT_EQ(in.woke.size(), 1u);
    EXPECT_EQ(task_slot(id)->state, TASK_WAITING);

    task_post(id, 1, 17); // queue full: dropped, yet the task wakes
    EXPECT_EQ(task_slot(id)->msg_count, 16);
    run_ready();
    EXPECT_EQ(in.woke, (std::vector<uint32_t>{EV_MESSAGE, EV_MESSAGE}));
    std::vector<int32_t> expected;
    for (int i = 1; i <= 16; ++i)
        expected.push_back(i);
    EXPECT_EQ(in.values, expected);
}

TEST_F(MessageTest, ReceiveByTypeSkipsOthersAndKeepsTheirOrder) {
    Inbox in;
    auto body = +[](intptr_t arg1, intptr_t) {
        auto* in = reinterpret_cast<Inbox*>(arg1);
        task_wait(0x4, 0);
        // The queue holds 10, 50, 20, 51, 11 at this point. The two receives for type 5 pick out
        // 50 and 51, and the drain then finds 10, 20, 11 in their posted order.
        in->values.push_back(task_receive(5, 10));
        in->values.push_back(task_receive(5, 10));
        drain_all(in);
        task_exit();
    };
    int id = task_create(body, 256, reinterpret_cast<intptr_t>(&in), 0, "m");
    run_ready();
    const std::pair<uint32_t, uint32_t> posted[] = {{1, 10}, {5, 50}, {2, 20}, {5, 51}, {1, 11}};
    for (auto [type, value] : posted)
        task_post(id, type, value);
    task_signal(id, 0x4);
    run_ready();
    EXPECT_EQ(in.values, (std::vector<int32_t>{50, 51, 10, 20, 11}));
}

TEST_F(MessageTest, ReceiveWaitsForAMatchingTypeThatArrivesLater) {
    Inbox in;
    in.type = 3;
    int id = task_create(receiver, 256, reinterpret_cast<intptr_t>(&in), 0, "r");
    run_ready();
    // The receive goes on inside the task: the message of type 4 wakes it but does not end the
    // call.
    task_post(id, 4, 40); // wakes it, no match, waits again
    run_ready();
    EXPECT_TRUE(in.values.empty());
    task_post(id, 3, 30);
    run_ready();
    EXPECT_EQ(in.values, (std::vector<int32_t>{30}));
}

TEST_F(MessageTest, ReceiveEndsWithMinusOneOnCancelOrTimeout) {
    Inbox cancelled;
    cancelled.type = 7;
    cancelled.timeout = 500;
    int id = task_create(receiver, 256, reinterpret_cast<intptr_t>(&cancelled), 0, "c");
    Inbox timed;
    timed.timeout = 20;
    task_create(receiver, 256, reinterpret_cast<intptr_t>(&timed), 0, "t");
    run_ready();
    Ticks start = now;

    task_signal(id, EV_JOB_CANCEL);
    run_ready();
    EXPECT_EQ(cancelled.values, (std::vector<int32_t>{-1}));
    EXPECT_EQ(cancelled.done_at, start); // before its time-out

    // The receive began at start with a time-out of 20, so it is still waiting after 19 ticks and
    // ends on the 20th. advance also runs the tasks it wakes, so no run_ready is needed here.
    advance(19);
    EXPECT_TRUE(timed.values.empty());
    advance(1);
    EXPECT_EQ(timed.values, (std::vector<int32_t>{-1}));
}

TEST_F(MessageTest, RecordsAreCopiedCountedAndRefusedWhenEmptyOrFull) {
    struct Got {
        std::vector<intptr_t> lengths;
        uint32_t woke = 0;
    } got;
    auto body = +[](intptr_t arg1, intptr_t) {
        auto* g = reinterpret_cast<Got*>(arg1);
        g->woke = task_wait(EV_RECORD, 0);
        Buffer record;
        while (task_get_record(&record))
            g->lengths.push_back(record.length);
        task_exit();
    };
    int id = task_create(body, 256, reinterpret_cast<intptr_t>(&got), 0, "rec");
    run_ready();
    uint8_t bytes[64] = {};
    Buffer record;
    record.data = record.base = bytes;
    record.size = sizeof bytes;

    // An empty record is refused, and so is a null pointer below.
    record.length = 0;
    EXPECT_EQ(task_post_record(id, &record), 0);
    EXPECT_EQ(task_ready_count(), 0); // a refused record posts nothing
    EXPECT_EQ(task_post_record(id, nullptr), 0);

    for (int i = 1; i <= 16; ++i) {
        record.length = i;
        ASSERT_EQ(task_post_record(id, &record), 1);
    }
    record.length = 17;
    EXPECT_EQ(task_post_record(id, &record), 0);
    // The lengths 1 to 16 add up to 136; the refused record of 17 is not counted.
    EXPECT_EQ(task_slot(id)->rec_bytes, 16 * 17 / 2);
    // The task has not run since the first post, so it reads all the records after this change and
    // must still see 1 to 16.
    record.length = 99; // the queued copies do not follow the caller's record
    run_ready();
    EXPECT_EQ(got.woke, EV_RECORD);
    std::vector<intptr_t> expected;
    for (int i = 1; i <= 16; ++i)
        expected.push_back(i);
    EXPECT_EQ(got.lengths, expected);
}

TEST_F(MessageTest, MailboxWordWakesAWaiterAndIsClearedWhenAWaitBegins) {
    struct Box {
        intptr_t seen = -1;
        uint32_t woke = 0;
    } box;
    auto body = +[](intptr_t arg1, intptr_t) {
        auto* b = reinterpret_cast<Box*>(arg1);
        task_wait(0x4, 0);
        b->woke = task_wait(EV_MESSAGE, 0);
        b->seen = task_slot(task_current_id())->mailbox;
        task_exit();
    };
    int id = task_create(body, 256, reinterpret_cast<intptr_t>(&box), 0, "mb");
    run_ready();
    // The task is parked on 0x4 here, so this word is in place before its wait for EV_MESSAGE
    // begins.
    task_slot(id)->mailbox = 0x77; // stale word from before the wait
    task_signal(id, 0x4);
    run_ready();
    EXPECT_EQ(task_slot(id)->mailbox, 0); // the wait for bit 23 cleared it
    // Has to come after that wait has begun, since its start clears the mailbox.
    task_mailbox_post(id, 0x1234);
    run_ready();
    EXPECT_EQ(box.woke, EV_MESSAGE);
    EXPECT_EQ(box.seen, 0x1234);
}

} // namespace
