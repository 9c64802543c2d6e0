// The one entrance to the printer port: which protocols wait in turn and which try once, and
// what a try-once job that finds its port held gets.
#include "printing/protocols/job_intake.h"
#include "raw_fixture.h"

namespace {

struct ClaimEntranceTest : RawTcpTest {};

TEST(ClaimEntrance, EachProtocolWaitsInTurnOrTriesOnce) {
    const struct {
        ClaimEntrance entrance;
        ClaimPolicy policy;
    } cases[] = {
        {ENTRANCE_RAW_TCP, CLAIM_WAIT_TURN},  {ENTRANCE_LPD, CLAIM_WAIT_TURN},
        {ENTRANCE_IPP, CLAIM_WAIT_TURN},      {ENTRANCE_THINPRINT, CLAIM_WAIT_TURN},
        {ENTRANCE_FTP, CLAIM_TRY_ONCE},       {ENTRANCE_UPLOAD, CLAIM_TRY_ONCE},
        {ENTRANCE_WEB_PRINT, CLAIM_TRY_ONCE}, {ENTRANCE_MAIL, CLAIM_TRY_ONCE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(claim_policy(c.entrance), c.policy) << c.entrance;
}

// A raw job holds the port: every try-once job is handed back at once, unused; once the port
// is free the same call claims it.
TEST_F(ClaimEntranceTest, ATryOnceJobFindingItsPortHeldIsHandedBackAtOnce) {
    int raw = connect_client(9100);
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(send_all(raw, "held "));
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 5; }));
    for (ClaimEntrance entrance :
         {ENTRANCE_FTP, ENTRANCE_UPLOAD, ENTRANCE_WEB_PRINT, ENTRANCE_MAIL}) {
        PrintJob* job = job_init(job_alloc(), 0);
        ASSERT_FALSE(job_is_dummy(job));
        EXPECT_EQ(job_claim(job, entrance, 0), CLAIM_BUSY) << entrance;
        EXPECT_FALSE(job->held) << "the record went back";
        EXPECT_EQ(job->state, JOB_IDLE) << "no job was started";
    }
    close(raw);
    ASSERT_TRUE(pump_until([] { return port_idle(0) == 1; }));
    PrintJob* job = job_init(job_alloc(), 0);
    ASSERT_EQ(job_claim(job, ENTRANCE_FTP, 0), CLAIM_HELD);
    job_end(job);
}

} // namespace
