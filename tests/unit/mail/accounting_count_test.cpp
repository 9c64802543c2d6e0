// The job table's count of jobs not yet reported in a job-history mail stays right when the
// history is cleared or a finished record is taken for a new job.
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

} // namespace
