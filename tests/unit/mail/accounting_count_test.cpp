// The count of jobs not yet reported in a job-history mail: counted by the accounting's
// job-ended listener while task "Accounting" runs, and kept right when the history is cleared
// or a finished record is taken for a new job.
#include "mail/accounting.h"
#include "printing/jobs/job_fixture.h"

namespace {

class AccountingCount : public JobTableTest {
  protected:
    // `n` finished jobs, counted as the table counts them at start.
    void finished_jobs_loaded(int n) {
        for (int i = 0; i < n; ++i)
            print_job("job", "data");
        job_table_close();
        job_table_load();
    }
};

TEST_F(AccountingCount, ClearingTheHistoryLeavesNothingToReport) {
    finished_jobs_loaded(3);
    job_find(2)->accounted[1] = 1; // already listed to recipient 1
    job_table_close();
    job_table_load();
    ASSERT_EQ(job_accounting_count(0), 3);
    ASSERT_EQ(job_accounting_count(1), 2);
    job_history_clear();
    EXPECT_EQ(job_accounting_count(0), 0);
    EXPECT_EQ(job_accounting_count(1), 0);
}

TEST_F(AccountingCount, ReusedRecordIsNoLongerCounted) {
    finished_jobs_loaded(JOB_POOL_RECORDS);
    ASSERT_EQ(job_accounting_count(0), JOB_POOL_RECORDS);
    job_find(1)->accounted[0] = 1; // the oldest was listed to recipient 0 already
    job_table_close();
    job_table_load();
    ASSERT_EQ(job_accounting_count(0), JOB_POOL_RECORDS - 1);
    PrintJob* reused = job_init(job_alloc(), 0); // takes the oldest finished record
    ASSERT_FALSE(job_is_dummy(reused));
    EXPECT_EQ(job_accounting_count(0), JOB_POOL_RECORDS - 1);
    EXPECT_EQ(job_accounting_count(1), JOB_POOL_RECORDS - 1);
    PrintJob* again = job_init(job_alloc(), 0); // the second oldest, not yet reported
    ASSERT_FALSE(job_is_dummy(again));
    EXPECT_EQ(job_accounting_count(0), JOB_POOL_RECORDS - 2);
    EXPECT_EQ(job_accounting_count(1), JOB_POOL_RECORDS - 2);
    // A listing then counts down from there, never below what it listed.
    EXPECT_GE(job_accounting_count(0), 0);
}

class AccountingListener : public JobTableTest {
  protected:
    void SetUp() override {
        JobTableTest::SetUp();
        g_params.nf_mAccHistCnt1 = 0;
        g_params.nf_mAccHistCnt2 = 0;
        listener_.notify = [](intptr_t) { accounting_job_ended(); };
        ASSERT_TRUE(event_listen(g_job_ended, &listener_));
    }
    void TearDown() override {
        event_unlisten(&listener_);
        task_kernel_reset();
        JobTableTest::TearDown();
    }
    // A stand-in for task "Accounting" that notes each wake by a job.
    static inline int wakes = 0;
    static void start_accounting() {
        wakes = 0;
        auto body = [](intptr_t, intptr_t) {
            for (;;)
                if (task_wait(EV_JOB_ENDED, 0) & EV_JOB_ENDED) ++wakes;
        };
        ASSERT_GE(task_create(body, 2048, 0, 0, "Accounting"), 0);
        run_ready();
    }
    Listener listener_;
};

TEST_F(AccountingListener, WithoutTheTaskNothingIsCounted) {
    print_job("a", "x");
    EXPECT_EQ(job_accounting_count(0), 0);
    EXPECT_EQ(job_accounting_count(1), 0);
}

TEST_F(AccountingListener, CountsForBothAndWakesTheTaskAtTheSetting) {
    start_accounting();
    g_params.nf_mAccHistCnt1 = 2;
    print_job("a", "x");
    run_ready();
    EXPECT_EQ(wakes, 0);
    EXPECT_EQ(job_accounting_count(0), 1);
    print_job("b", "x");
    run_ready();
    EXPECT_EQ(wakes, 1);
    print_job("c", "x"); // still at or above the setting: woken again
    run_ready();
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(job_accounting_count(0), 3);
    EXPECT_EQ(job_accounting_count(1), 3); // recipient 2 is counted whether or not it is set
}

TEST_F(AccountingListener, MoreThan63UnreportedWakeTheTaskWithoutASetting) {
    start_accounting();
    for (int k = 0; k < 63; ++k)
        ASSERT_EQ(job_accounting_count_up(0), k + 1);
    print_job("a", "x"); // recipient 1 at 64
    run_ready();
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(job_accounting_count(1), 1);
}

} // namespace
