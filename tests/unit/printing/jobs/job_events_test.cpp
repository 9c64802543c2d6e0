// The stall timer, the cancel event inside a write, and the listeners' event rings.
#include "job_fixture.h"

#include <algorithm>

namespace {

using JobEvents = JobTableTest;

// The tests and the writer task share these two globals. A result of -1, set before the task
// starts, means that job_write has not returned yet.
PrintJob* g_job;
int g_result;

// A receiver that writes one Buffer and records job_write's result.
void writer_task(intptr_t, intptr_t) {
    Buffer b;
    JobTableTest::buffer_of(&b, "payload");
    g_result = job_write(g_job, &b);
    task_wait(0x80000000, 0); // stays alive so the test can look at it
}

TEST_F(JobEvents, WriteBlockedInThePortStopsTheJobAndNextWriteResumesIt) {
    g_job = job_init(job_alloc(), 0);
    ASSERT_EQ(job_start(g_job, 0), 1);
    // The fake port now holds the writer inside job_write until EV_PORT_IO arrives, which leaves
    // the job without progress.
    fake.block_writes = true;
    g_result = -1;
    int task = task_create(writer_task, 2048, 0, 0, "writer");
    ASSERT_GE(task, 0);
    run_ready();
    EXPECT_EQ(g_job->state, JOB_PROCESSING);
    // Checks the limit to the tick: one tick short of it the job is still processing, and the next
    // tick stops it.
    advance(JOB_STALL_TICKS - 1);
    EXPECT_EQ(g_job->state, JOB_PROCESSING);
    advance(1);
    EXPECT_EQ(g_job->state, JOB_STOPPED);
    task_signal(task, EV_PORT_IO); // the port takes the data
    run_ready();
    EXPECT_EQ(g_result, 1);
    EXPECT_EQ(g_job->bytes, 7u);
    // The write has succeeded, but the job stays stopped until the next write begins. The end of a
    // blocked write does not resume it.
    EXPECT_EQ(g_job->state, JOB_STOPPED);
    EXPECT_EQ(timer_next_deadline(), INT64_MAX); // the stall timer is gone

    // The next write runs in the test itself, not in a task, so the port must no longer block.
    fake.block_writes = false;
    Buffer b;
    EXPECT_EQ(job_write(g_job, buffer_of(&b, "more")), 1);
    EXPECT_EQ(g_job->state, JOB_PROCESSING);
    // The listener's task has to run before the log is compared, because posted events wait in its
    // ring until then.
    run_ready();
    uint32_t id = g_job->id;
    EXPECT_EQ(
        JobEventLog::events,
        (std::vector<JobEvent>{
            {id, JOB_PENDING}, {id, JOB_PROCESSING}, {id, JOB_STOPPED}, {id, JOB_PROCESSING}}));
}

TEST_F(JobEvents, CancelEventPendingInTheWriterAbortsTheWrite) {
    g_job = job_init(job_alloc(), 0);
    ASSERT_EQ(job_start(g_job, 0), 1);
    g_result = -1;
    int task = task_create(writer_task, 2048, 0, 0, "writer");
    ASSERT_GE(task, 0);
    task_signal(task, EV_JOB_CANCEL); // pending before the task first runs
    run_ready();
    // The write reports failure, the job is aborted, and none of the seven bytes reaches the port.
    // The stall timer must not be left running either.
    EXPECT_EQ(g_result, 0);
    EXPECT_EQ(g_job->state, JOB_ABORTED);
    EXPECT_EQ(fake.written, "");
    EXPECT_EQ(timer_next_deadline(), INT64_MAX);
}

TEST_F(JobEvents, CancelSignalsTheTaskThatClaimedThePort) {
    // Static because the lambda becomes a plain function pointer and so cannot capture anything.
    // It is reset by hand in case the test is repeated in one process.
    static uint32_t seen;
    seen = 0;
    auto owner = [](intptr_t, intptr_t) {
        g_job = job_init(job_alloc(), 0);
        job_start(g_job, 0);
        seen = task_wait(EV_JOB_CANCEL, 0);
    };
    int task = task_create(owner, 2048, 0, 0, "owner");
    run_ready();
    // The owner is the task that called job_start, and job_cancel sends its event there.
    EXPECT_EQ(g_job->owner_task, task);
    job_cancel(g_job);
    run_ready();
    EXPECT_EQ(seen, EV_JOB_CANCEL);
}

// Listeners whose tasks never run: the ring is looked at directly.
void idle_task(intptr_t, intptr_t) {
    task_wait(0x80000000, 0);
}

TEST_F(JobEvents, ListenerRingHoldsEightEventsAndDropsTheRest) {
    JobListener listener;
    listener.entry = idle_task;
    listener.name = "ring";
    listener.stack_arg = 1024;
    // Ten events go into eight places. The ring keeps 1 to 8 and drops 9 and 10, so the oldest
    // survive.
    for (uint32_t i = 1; i <= 10; ++i)
        listener.post(JobEvent{i, JOB_PENDING});
    EXPECT_EQ(listener.count, 8);
    for (uint32_t i = 1; i <= 8; ++i) {
        const JobEvent* e = listener.take();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->id, i);
    }
    EXPECT_EQ(listener.take(), nullptr);
    // After the ring wraps, order still holds.
    for (uint32_t i = 20; i < 25; ++i)
        listener.post(JobEvent{i, JOB_COMPLETED});
    for (uint32_t i = 20; i < 25; ++i)
        EXPECT_EQ(listener.take()->id, i);
}

TEST_F(JobEvents, ListenerTaskIsCreatedOnceAndWokenWithTheMailbox) {
    JobListener listener;
    listener.entry = idle_task;
    listener.name = "ippn";
    listener.stack_arg = 2048;
    listener.post(JobEvent{1, JOB_PENDING});
    // The task does not exist until the first post creates it.
    int task = listener.task_id;
    ASSERT_GE(task, 0);
    EXPECT_EQ(task_find("ippn"), task);
    run_ready();
    listener.post(JobEvent{1, JOB_PROCESSING});
    EXPECT_EQ(listener.task_id, task);
    // The idle task waits for a different event, so the mailbox event stays pending where the test
    // can see it. A task waiting for it would have consumed it.
    EXPECT_NE(task_slot(task)->pending & EV_MESSAGE, 0u); // woken by the mailbox event
    EXPECT_EQ(task_slot(task)->mailbox, 0);
}

TEST_F(JobEvents, EventsReachEveryListenerInListOrder) {
    static std::vector<std::string> order;
    order.clear();
    JobListener first, second;
    first.entry = second.entry = idle_task;
    first.name = "first";
    second.name = "second";
    first.stack_arg = second.stack_arg = 1024;
    job_listener_add(job_listener_list(), &first);
    job_listener_add(job_listener_list(), &second);
    job_post_event(JOB_PENDING, JOB_IDLE, 5);
    job_post_event(JOB_PENDING, JOB_PENDING, 5); // no change: no event
    EXPECT_EQ(first.count, 1);
    EXPECT_EQ(second.count, 1);
    // Each listener's task is created by its first event, so the smaller task id belongs to the
    // listener that was served first.
    EXPECT_LT(first.task_id, second.task_id); // created in list order
    EXPECT_EQ(second.take()->id, 5u);
}

} // namespace
