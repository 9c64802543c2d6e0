// "/var/JobList.1" is the same bytes on every processor: a fixed job history saved here must
// equal the golden image (the cross build runs this test on the board's processor too).
#include "job_fixture.h"
#include "golden_image.h"

namespace {

using JobFileGolden = JobTableTest;

TEST_F(JobFileGolden, SavedHistoryMatchesTheGoldenImage) {
    print_job("report.pdf", "0123456789");
    now += 250;
    PrintJob* big = print_job("a job name that fills a good part of its field", "xy", 1);
    big->bytes = 0x123456789ull; // past 32 bits: the 64-bit counter keeps all of it
    big->pages = 12;
    now += 100;
    PrintJob* cancelled = job_init(job_alloc(), 0);
    job_set_name(cancelled, "cancelled");
    job_set_user(cancelled, "bob");
    job_set_host(cancelled, "198.51.100.20");
    cancelled->protocol = JOB_PROTO_LPR;
    ASSERT_EQ(job_start(cancelled, 0), 1);
    job_cancel(cancelled);
    job_end(cancelled);
    now += 100;
    job_init(job_alloc(), 0); // a receiver holds a fresh record at the head
    job_table_save(1);

    std::string image = read_file();
    ASSERT_EQ(image.size(), JOB_FILE_SIZE);
    auto golden_file = std::filesystem::path(__FILE__).parent_path() / "golden" / "JobList.1.hex";
    EXPECT_EQ(golden::compare(image, golden_file, 0x00), "");
}

} // namespace
