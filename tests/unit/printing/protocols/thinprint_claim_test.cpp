// A ThinPrint job waiting for its printer port, in-process beside a raw TCP job on the same
// port: the raw job's end hands the port over at once.
#include <zlib.h>

#include <cstring>
#include <string>

#include "kernel_clock.h"
#include "printing/protocols/thinprint.h"
#include "raw_fixture.h"
#include "skipping_clock.h"

namespace {

constexpr uint16_t TP_PORT = 4000;

struct ThinPrintClaimTest : RawTcpTest {
    void SetUp() override {
        RawTcpTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        g_params.tp_port = TP_PORT;
        thinprint_init();
    }

    static int finished_jobs_of(int protocol) {
        int n = 0;
        for (PrintJob* job : finished_jobs())
            n += job->protocol == protocol ? 1 : 0;
        return n;
    }
};

// The 36-byte command header: the printer number as text, the command word at offset 24.
std::string command_header(const char* printer, uint32_t command) {
    std::string h(TP_HEADER_SIZE, '\0');
    memcpy(h.data(), printer, strlen(printer));
    for (int k = 0; k < 4; ++k)
        h[TP_COMMAND_OFFSET + k] = static_cast<char>(command >> (8 * k));
    return h;
}

// A data packet: the compressed length at bytes 2 to 5 of its 10-byte header, then the data.
std::string data_packet(const std::string& raw) {
    uLongf length = compressBound(raw.size());
    std::string body(length, '\0');
    compress(reinterpret_cast<Bytef*>(body.data()), &length,
             reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    body.resize(length);
    std::string head(TP_PACKET_HEADER_SIZE, '\0');
    for (int k = 0; k < 4; ++k)
        head[2 + k] = static_cast<char>(length >> (8 * k));
    return head + body;
}

// The print task waits for the port held by a raw job; the raw job's end lets it start with
// the kernel's clock standing still: the port's release wakes it, no polling timer does.
TEST_F(ThinPrintClaimTest, WaitingJobStartsWhenThePortIsReleased) {
    int raw = connect_client(9100);
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(send_all(raw, "first "));
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 6; }));

    int tp = connect_client(TP_PORT);
    ASSERT_GE(tp, 0);
    std::string got;
    ASSERT_TRUE(pump_until([&] { return receive(tp, &got) && !got.empty(); }));
    ASSERT_EQ(got, std::string(1, char(TP_GREETING)));
    got.clear();
    ASSERT_TRUE(send_all(tp, command_header("2", TP_CMD_PRINT))); // lp2: the same printer port
    ASSERT_TRUE(pump_until([&] { return receive(tp, &got) && !got.empty(); }));
    ASSERT_TRUE(pump_until([] { return task_find("Thp-printer") >= 0; }));
    pump_for(50);
    ASSERT_EQ(got.find_first_not_of(char(TP_REPLY_WAIT)), std::string::npos) << "it waits";
    {
        FakeKernelClock::now = clock_ticks();
        clock_set_source(FakeKernelClock::fake_clock);
        linger reset{1, 0};
        setsockopt(raw, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(raw); // the raw job ends at once with what came
        bool go = pump_until([&] { return receive(tp, &got) && got.back() == TP_REPLY_OK; }, 5000);
        clock_set_source(nullptr);
        ASSERT_TRUE(go) << "the ThinPrint job still waits";
    }

    ASSERT_TRUE(send_all(tp, data_packet("second")));
    ASSERT_TRUE(pump_until([&] { return printer_.printed_size() >= 12; }));
    ASSERT_TRUE(send_all(tp, data_packet(""))); // an empty packet ends the job
    SkippingClock clock;
    ASSERT_TRUE(pump_until([&] {
        SkippingClock::skip(2);
        return !receive(tp, &got);
    }));
    close(tp);
    ASSERT_TRUE(pump_until([] { return task_find("Thp-printer") < 0; }));
    EXPECT_EQ(printer_.printed(), "first second");
    ASSERT_TRUE(pump_until([] { return finished_jobs_of(JOB_PROTO_THINPRINT) == 1; }));
    EXPECT_EQ(finished_jobs_of(JOB_PROTO_TCP), 1);
}

} // namespace
