// The life of a job: record taking, port claim, writes, end, and the events on the way.
#include "job_fixture.h"

#include <algorithm>

namespace {

using JobLife = JobTableTest;

// Follows one job from start to end. Printer 2 is used while printer_ports is 1, so the claim
// lands on port 0 but still records logical printer 2. The id stays 0 until job_start, which hands
// out 1.
TEST_F(JobLife, WholeJobPostsItsEventsInOrderAndEndsCompleted) {
    PrintJob* job = job_init(job_alloc(), 2);
    job_set_name(job, "report.ps");
    EXPECT_EQ(job->state, JOB_IDLE);
    EXPECT_EQ(job->id, 0u);
    ASSERT_EQ(job_start(job, 0), 1);
    EXPECT_EQ(job->id, 1u);
    EXPECT_EQ(job->state, JOB_PENDING);
    EXPECT_EQ(port_claim(0)->job_id, 1); // logical printer 2 prints on port 0
    EXPECT_EQ(port_claim(0)->printer, 2u);
    EXPECT_EQ(job->creation_time, now / 100);
    Buffer a, b;
    // The clock moves between steps so the three times differ: 300 ticks put processing 3 seconds
    // after creation, and 200 more put completion 2 seconds after that.
    now += 300;
    EXPECT_EQ(job_write(job, buffer_of(&a, "hello ")), 1);
    EXPECT_EQ(job->processing_time, now / 100);
    EXPECT_EQ(job_write(job, buffer_of(&b, "world")), 1);
    now += 200;
    job_end(job);
    // Tasks get their turn before the event log is read, so that events still waiting for delivery
    // are counted.
    run_ready();

    EXPECT_EQ(fake.written, "hello world");
    EXPECT_EQ(job->bytes, 11u);
    EXPECT_EQ(job->state, JOB_COMPLETED);
    EXPECT_EQ(job->completion_time, now / 100);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open 0", "close 0"}));
    EXPECT_EQ(port_claim(0)->owner, CLAIM_FREE);
    EXPECT_EQ(JobEventLog::events,
              (std::vector<JobEvent>{{1, JOB_PENDING}, {1, JOB_PROCESSING}, {1, JOB_COMPLETED}}));
    EXPECT_EQ(job_find(1), job);
    EXPECT_EQ(job_next_id(), 2u);
}

// The jammed status refuses the claim before the port is opened. Such a start uses up no id:
// job_next_id still answers 1, and no event is posted.
TEST_F(JobLife, BusyPortAtFirstStartLeavesJobIdleWithoutIdAndUnlisted) {
    fake.test_refused = true;
    PrintJob* job = job_init(job_alloc(), 0);
    EXPECT_EQ(job_start(job, 0), 0);
    EXPECT_EQ(job->state, JOB_IDLE);
    EXPECT_EQ(job->id, 0u);
    EXPECT_EQ(job_next_id(), 1u);
    char page[2048];
    job_history_page(page, sizeof page, 0, nullptr, -1);
    EXPECT_EQ(std::string(page).find("anonymous"), std::string::npos);
    run_ready();
    EXPECT_TRUE(JobEventLog::events.empty());
}

// Here the status check passes and only the open fails, which comes after the id is given and the
// job is pending. So a caller may call job_start again on the same job, and the second try opens
// the port under the same id.
TEST_F(JobLife, LostClaimLeavesJobPendingWithIdAndRetryClaims) {
    fake.claim_refused = true;
    PrintJob* job = job_init(job_alloc(), 0);
    EXPECT_EQ(job_start(job, 0), 0);
    EXPECT_EQ(job->state, JOB_PENDING);
    EXPECT_EQ(job->id, 1u);
    fake.claim_refused = false;
    EXPECT_EQ(job_start(job, 0), 1);
    EXPECT_EQ(job->id, 1u); // the retry keeps its id
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open 0", "open 0"}));
    EXPECT_EQ(port_claim(0)->job_id, 1);
}

// With binary_ps set, the start from idle opens the port with 0x18 added to the caller's 0x1,
// which makes 0x19. The refused open leaves the job pending, and the start from pending passes the
// bare 0x1.
TEST_F(JobLife, BinaryPostScriptAddsTbcpModeOnlyInTheFirstStart) {
    g_params.lp[1].binary_ps = 1;
    fake.claim_refused = true;
    PrintJob* job = job_init(job_alloc(), 1);
    job_start(job, 0x1);
    fake.claim_refused = false;
    job_start(job, 0x1);
    ASSERT_EQ(fake.open_modes.size(), 2u);
    EXPECT_EQ(fake.open_modes[0], 0x18u | 0x1u);
    EXPECT_EQ(fake.open_modes[1], 0x1u);
}

// With JOB_MODE_PHYSICAL the printer number is the port number, so printer 3 opens port 3. Setting
// binary_ps on that printer shows that the open mode gets nothing added.
TEST_F(JobLife, PhysicalPortJobWritesThroughThePortWriter) {
    g_params.lp[3].binary_ps = 1; // not for a physical port
    g_product.printer_ports = 4;
    PrintJob* job = job_init(job_alloc(), 3);
    ASSERT_EQ(job_start(job, JOB_MODE_PHYSICAL), 1);
    EXPECT_EQ(job->physical, 1);
    EXPECT_EQ(fake.open_modes[0], JOB_MODE_PHYSICAL);
    Buffer b;
    EXPECT_EQ(job_write(job, buffer_of(&b, "raw")), 1);
    EXPECT_EQ(job->bytes, 3u);
    job_end(job);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open 3", "close 3"}));
    EXPECT_EQ(fake.written, "raw");
}

// Forces each state onto a fresh record and tries to start it. Only idle and pending may go on to
// claim a port.
TEST_F(JobLife, OnlyStartStatesCanStart) {
    struct Case {
        int32_t state;
        int result;
    };
    for (Case c : {Case{JOB_UNUSED, 0}, Case{JOB_PENDING_HELD, 0}, Case{JOB_PROCESSING, 0},
                   Case{JOB_STOPPED, 0}, Case{JOB_CANCELED, 0}, Case{JOB_ABORTED, 0},
                   Case{JOB_COMPLETED, 0}, Case{JOB_PENDING, 1}, Case{JOB_IDLE, 1}}) {
        PrintJob* job = job_init(job_alloc(), 0);
        job->state = c.state;
        EXPECT_EQ(job_start(job, 0), c.result) << "state " << c.state;
        // The pending case really claims port 0. Without this close the idle case after it would
        // find the port taken and its start would return 0.
        if (job->claimed) port_close(job->printer, job->physical); // the next case claims again
        job_release(job);
        job_to_history(job);
    }
}

TEST_F(JobLife, FailedWriteAbortsAndEndLeavesItAborted) {
    PrintJob* job = job_init(job_alloc(), 0);
    ASSERT_EQ(job_start(job, 0), 1);
    fake.write_refused = true;
    Buffer b;
    EXPECT_EQ(job_write(job, buffer_of(&b, "data")), 0);
    // When writes are refused the fake port returns 0 without releasing the buffer, so the cleared
    // flags can only come from job_write. The caller must not release the buffer again, even after
    // a failure.
    EXPECT_EQ(b.flags, 0u); // released by job_write
    EXPECT_EQ(job->state, JOB_ABORTED);
    EXPECT_EQ(job->state_reason, JOB_REASON_ABORTED);
    EXPECT_EQ(job->bytes, 0u);
    job_end(job);
    EXPECT_EQ(job->state, JOB_ABORTED);
}

// The write itself succeeds, so the loss shows only when the job ends. job_end then aborts instead
// of completing, yet still frees the port, and the loss must not carry over to the next job's
// claim.
TEST_F(JobLife, DataLostByThePortLeavesTheJobAborted) {
    PrintJob* job = job_init(job_alloc(), 0);
    ASSERT_EQ(job_start(job, 0), 1);
    Buffer b;
    EXPECT_EQ(job_write(job, buffer_of(&b, "data")), 1);
    port_note_data_lost(0); // the printer went away with data it had taken
    job_end(job);
    EXPECT_EQ(job->state, JOB_ABORTED);
    EXPECT_EQ(port_claim(0)->owner, CLAIM_FREE);
    // The next job on the port prints whole again.
    PrintJob* next = print_job("next", "x");
    EXPECT_EQ(next->state, JOB_COMPLETED);
}

// job_check_port changes the state only. It lets a receiver learn of lost data before it answers
// its sender, while closing the port stays the work of job_end, which must still be called
// afterwards.
TEST_F(JobLife, CheckBeforeTheAnswerAbortsOnlyAJobWhosePortLostData) {
    PrintJob* job = job_init(job_alloc(), 0);
    ASSERT_EQ(job_start(job, 0), 1);
    Buffer b;
    EXPECT_EQ(job_write(job, buffer_of(&b, "data")), 1);
    job_check_port(job); // the data is in the port, not printed yet: still processing
    EXPECT_EQ(job->state, JOB_PROCESSING);
    EXPECT_NE(port_claim(0)->owner, CLAIM_FREE); // the job still holds its port
    port_note_data_lost(0);                      // the printer went away with data it had taken
    job_check_port(job);
    EXPECT_EQ(job->state, JOB_ABORTED);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"open 0"})); // no close, no flush yet
    job_end(job);
    EXPECT_EQ(job->state, JOB_ABORTED);
    EXPECT_EQ(port_claim(0)->owner, CLAIM_FREE);
}

TEST_F(JobLife, WriteToCanceledJobDropsDataAndSucceeds) {
    PrintJob* job = job_init(job_alloc(), 0);
    ASSERT_EQ(job_start(job, 0), 1);
    job_cancel(job);
    Buffer b;
    // A result of 1 here means the data was taken, not printed: the buffer is released and nothing
    // reaches the port. A receiver can so go on reading the rest of a canceled job without seeing
    // an error.
    EXPECT_EQ(job_write(job, buffer_of(&b, "late data")), 1);
    EXPECT_EQ(b.flags, 0u);
    EXPECT_EQ(fake.written, "");
    job_end(job);
    EXPECT_EQ(job->state, JOB_CANCELED);
}

// Rows with the same state on both sides are moves that must be ignored, and these must post no
// event either. For example, job_stopped on a pending job leaves it pending, and a finished state
// is not replaced by another.
TEST_F(JobLife, StateOperationsFollowTheStateTable) {
    struct Case {
        void (*op)(PrintJob*);
        int32_t from;
        int32_t to;
    };
    const Case cases[] = {
        {job_pending, JOB_IDLE, JOB_PENDING},
        {job_pending, JOB_PENDING_HELD, JOB_PENDING},
        {job_pending, JOB_PROCESSING, JOB_PROCESSING},
        {job_processing, JOB_PENDING, JOB_PROCESSING},
        {job_processing, JOB_STOPPED, JOB_PROCESSING},
        {job_processing, JOB_IDLE, JOB_IDLE},
        {job_stopped, JOB_PROCESSING, JOB_STOPPED},
        {job_stopped, JOB_PENDING, JOB_PENDING},
        {job_cancel, JOB_PENDING, JOB_CANCELED},
        {job_cancel, JOB_COMPLETED, JOB_COMPLETED},
        {job_abort, JOB_STOPPED, JOB_ABORTED},
        {job_abort, JOB_CANCELED, JOB_CANCELED},
        {job_complete, JOB_PROCESSING, JOB_COMPLETED},
        {job_complete, JOB_ABORTED, JOB_ABORTED},
    };
    PrintJob job;
    job.id = 42;
    for (const Case& c : cases) {
        // The log gathers events across rows, so it is emptied before each operation to compare
        // just that row's event.
        JobEventLog::events.clear();
        job.state = c.from;
        c.op(&job);
        run_ready();
        EXPECT_EQ(job.state, c.to) << "from " << c.from;
        if (c.from == c.to) {
            EXPECT_TRUE(JobEventLog::events.empty()) << "from " << c.from;
        } else {
            EXPECT_EQ(JobEventLog::events, (std::vector<JobEvent>{{42, c.to}}))
                << "from " << c.from;
        }
    }
}

// job_note_bytes is told the length and whether the copy worked. The first success moves the job
// from pending to processing, and a later one wakes it from stopped: 100 + 50 gives 150 bytes.
TEST_F(JobLife, NoteBytesCountsCopiesAndAbortsOnFailure) {
    PrintJob* job = job_init(job_alloc(), 0);
    ASSERT_EQ(job_start(job, 0), 1);
    EXPECT_EQ(job_note_bytes(job, 100, 1), 1);
    EXPECT_EQ(job->state, JOB_PROCESSING);
    job_stopped(job); // a pump found no room for a while
    EXPECT_EQ(job_note_bytes(job, 50, 1), 1);
    EXPECT_EQ(job->state, JOB_PROCESSING);
    EXPECT_EQ(job->bytes, 150u);
    EXPECT_EQ(job_note_bytes(job, 10, 0), 0);
    EXPECT_EQ(job->state, JOB_ABORTED);
    // Once the job is aborted, a further good copy still returns 1 but is not counted, so the
    // total stays at 150.
    EXPECT_EQ(job_note_bytes(job, 10, 1), 1);
    EXPECT_EQ(job->bytes, 150u);
}

// Fills the pool with completed jobs. New records go to the head, so job 1 sinks to the tail and
// its record is the one reused. A pointer kept to a finished job can therefore come to name
// another job.
TEST_F(JobLife, NewJobTakesOldestFinishedRecordWhenAllAreHistory) {
    std::vector<PrintJob*> jobs;
    for (int i = 0; i < JOB_POOL_RECORDS; ++i)
        jobs.push_back(print_job("j", "x"));
    EXPECT_EQ(list_records().back()->id, 1u); // oldest at the tail
    PrintJob* next = job_init(job_alloc(), 0);
    EXPECT_EQ(next, jobs[0]);
    EXPECT_EQ(job_find(1), nullptr);
    EXPECT_EQ(list_records().front(), next);
    EXPECT_EQ(list_records().size(), static_cast<size_t>(JOB_POOL_RECORDS));
}

// An idle state with no id does not mean that a record is free, since a receiver may still hold it
// between tries. The loop takes all the other records, and none of them may be the waiting one.
TEST_F(JobLife, RecordOfReceiverWaitingForBusyPortIsNeverHandedOut) {
    fake.test_refused = true;
    PrintJob* waiting = job_init(job_alloc(), 0);
    ASSERT_EQ(job_start(waiting, 0), 0);
    ASSERT_EQ(waiting->state, JOB_IDLE);
    for (int i = 0; i < JOB_POOL_RECORDS - 1; ++i)
        EXPECT_NE(job_init(job_alloc(), 0), waiting);
    // Every record is now held by a receiver: the next one shares the dummy record.
    EXPECT_TRUE(job_is_dummy(job_alloc()));
}

// job_release gives up the receiver's hold and job_to_history moves the record to the tail, where
// the next job_alloc finds it. The never started job is reused ahead of the rest of the pool.
TEST_F(JobLife, ReleasedRecordGoesToTailAndIsTakenFirst) {
    fake.test_refused = true;
    PrintJob* job = job_init(job_alloc(), 0);
    job_start(job, 0);
    job_release(job);
    job_to_history(job);
    EXPECT_EQ(list_records().back(), job);
    EXPECT_EQ(job_alloc(), job);
}

TEST_F(JobLife, CancelWhileWaitingForPortWakesTheReceiver) {
    // The receiver is passed as a plain function and can capture nothing, so it shares its job and
    // result with the test through statics. The result is set afresh below for the same reason.
    static PrintJob* job;
    static int result;
    fake.claim_refused = true;
    result = -1;
    auto receiver = [](intptr_t, intptr_t) {
        job = job_init(job_alloc(), 0);
        // job_start also returns 0 for a canceled job, so the job_finished test is what ends the
        // loop. Without it the receiver would go on waiting after the cancel.
        while (job_start(job, 0) == 0 && !job_finished(job))
            task_wait(EV_JOB_CANCEL | TCP_HUP, 10);
        result = job->state;
        job_end(job);
    };
    ASSERT_GE(task_create(receiver, 2048, 0, 0, "rcv"), 0);
    run_ready();
    ASSERT_EQ(job->state, JOB_PENDING);
    // The test does not move the clock between the two runs, so it is the cancel event that ends
    // the receiver's wait.
    job_cancel(job);
    run_ready();
    EXPECT_EQ(result, JOB_CANCELED);
    // The job never held the claim, so ending it releases nobody's port.
    EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), "close 0"), 0);
}

// A job-ended listener: notes the job it is told of, its state then and whether its port is
// already released.
struct Ended {
    char who;
    uint32_t id;
    int32_t state;
    int32_t claim_owner;
};
// A global, because the listeners below are lambdas without captures. The test empties it before
// use.
std::vector<Ended> g_ended;

// The argument is the job's address. The values are copied at the moment of the call, since the
// record and the claim can change later. Port 0 is the right claim to look at, as every job in the
// test prints there.
void note_ended(char who, intptr_t arg) {
    const auto* job = reinterpret_cast<const PrintJob*>(arg);
    g_ended.push_back({who, job->id, job->state, port_claim(0)->owner});
}

TEST_F(JobLife, EndTellsTheJobEndedListenersInTheOrderAdded) {
    g_ended.clear();
    // The listeners are registered by address, so they must outlive their registration. Both are
    // taken off before the test ends.
    static Listener first, second;
    first.notify = [](intptr_t arg) { note_ended('a', arg); };
    second.notify = [](intptr_t arg) { note_ended('b', arg); };
    ASSERT_TRUE(event_listen(g_job_ended, &first));
    ASSERT_TRUE(event_listen(g_job_ended, &second));
    print_job("a", "x");
    PrintJob* canceled = job_init(job_alloc(), 0);
    ASSERT_EQ(job_start(canceled, 0), 1);
    // A canceled job must reach the listeners too, not just a completed one.
    job_cancel(canceled);
    job_end(canceled);
    event_unlisten(&first);
    print_job("c", "x");
    event_unlisten(&second);
    print_job("d", "x"); // nobody listens any more
    // Job 1 and job 2 are told to both listeners, job 3 to the second alone and job 4 to nobody,
    // which makes five calls. The claim owner is left out because it must be free in each.
    struct Want {
        char who;
        uint32_t id;
        int32_t state;
    };
    const Want wants[] = {{'a', 1, JOB_COMPLETED},
                          {'b', 1, JOB_COMPLETED},
                          {'a', 2, JOB_CANCELED},
                          {'b', 2, JOB_CANCELED},
                          {'b', 3, JOB_COMPLETED}};
    // Stops the test on a wrong count, so that the loop does not index past the end of g_ended.
    ASSERT_EQ(g_ended.size(), std::size(wants));
    for (size_t k = 0; k < std::size(wants); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(g_ended[k].who, wants[k].who);
        EXPECT_EQ(g_ended[k].id, wants[k].id);
        EXPECT_EQ(g_ended[k].state, wants[k].state);
        EXPECT_EQ(g_ended[k].claim_owner, CLAIM_FREE) << "told after the port is released";
    }
    // Counting the unreported jobs is the listener's business: job_end counts none.
    EXPECT_EQ(job_accounting_count(0), 0);
    EXPECT_EQ(job_accounting_count(1), 0);
    EXPECT_EQ(job_accounting_count_up(1), 1);
    EXPECT_EQ(job_accounting_count(1), 1);
    // Recipients are numbered 0 and 1, so 2 is out of range and is refused with 0.
    EXPECT_EQ(job_accounting_count_up(2), 0) << "two recipients only";
}

// Each setter cuts a 300-letter text to its own field and keeps the closing zero: 127 letters of
// name, 31 of user, 63 of host. An empty user leaves out the @ sign as well.
TEST_F(JobLife, TextsAreCutToTheirFields) {
    PrintJob* job = job_init(job_alloc(), 0);
    std::string longer(300, 'n');
    job_set_name(job, longer.c_str());
    job_set_user(job, longer.c_str());
    job_set_host(job, longer.c_str());
    EXPECT_EQ(strlen(job->name), 127u);
    EXPECT_EQ(strlen(job->user), 31u);
    EXPECT_EQ(strlen(job->host), 63u);
    job_set_user(job, "");
    job_set_host(job, "h");
    EXPECT_STREQ(job_user_at_host(job), "h");
    job_set_user(job, "u");
    EXPECT_STREQ(job_user_at_host(job), "u@h");
    strcpy(job->printer_uri, "ipp://192.0.2.1/ipp/lp1");
    // The id is set by hand because the job is never started. job_uri appends "/job" and this id
    // to the printer's address.
    job->id = 7;
    EXPECT_STREQ(job_uri(job), "ipp://192.0.2.1/ipp/lp1/job7");
}

TEST_F(JobLife, WithoutPoolEveryJobSharesTheDummyRecord) {
    // Saving the table here takes the pool away, and job_alloc then falls back to the dummy
    // record. Two callers get the same pointer, so what one sets the other sees.
    job_table_save(0);
    PrintJob* a = job_init(job_alloc(), 0);
    PrintJob* b = job_alloc();
    EXPECT_TRUE(job_is_dummy(a));
    EXPECT_EQ(a, b);
    EXPECT_TRUE(job_list()->empty());
    // Starting still succeeds, so printing works without the pool. Neither start nor end may link
    // the shared record into the list.
    EXPECT_EQ(job_start(a, 0), 1);
    job_end(a);
    EXPECT_TRUE(job_list()->empty());
}

} // namespace
