// The printer status poll: status changes posted to subscribers, mail tasks by mask, data
// signals to the claim owner; the status texts and the alert mapping.
#include <cstring>
#include <string>
#include <vector>

#include "lp_fixture.h"

namespace {

// A subscriber whose task records every event it takes.
struct Recorder : PrtNotSubscription {
    static inline std::vector<PrtEvent> events;
    static inline int task_starts = 0;
    Recorder() : PrtNotSubscription(run, "recorder", 2048) {}
    static void run(intptr_t self, intptr_t) {
        auto* me = reinterpret_cast<Recorder*>(self);
        ++task_starts;
        for (;;) {
            while (const PrtEvent* e = me->take())
                events.push_back(*e);
            task_wait(EV_MESSAGE, 0);
        }
    }
};

int g_mail_tasks = 0;
void mail_entry(intptr_t, intptr_t) {
    ++g_mail_tasks;
}

class StatusPollTest : public LpTest {
  protected:
    void SetUp() override {
        LpTest::SetUp();
        Recorder::events.clear();
        Recorder::task_starts = 0;
        g_mail_tasks = 0;
        prt_status_mail_entry = mail_entry;
        prt_subscribe(prt_subscribers(), &recorder_);
    }
    static void poll() {
        ports_status_poll();
        for (int k = 0; k < 100 && task_ready_count() > 0; ++k)
            task_schedule();
    }
    Recorder recorder_;
};

TEST_F(StatusPollTest, ChangesArePostedAndCounted) {
    poll(); // both ports answer 0: no change
    EXPECT_TRUE(Recorder::events.empty());
    uint32_t count = prt_status_change_count();

    port_[1].status = 0x82;
    poll();
    ASSERT_EQ(Recorder::events.size(), 1u);
    EXPECT_EQ(Recorder::events[0].port, 1);
    EXPECT_EQ(Recorder::events[0].status, 0x82u);
    EXPECT_EQ(Recorder::events[0].bits, 0u);
    EXPECT_EQ(port_claim(1)->reported_status, 0x82);
    EXPECT_EQ(prt_status_change_count(), count + 1);

    // A word that flips in consecutive passes: one event per pass.
    for (int k = 0; k < 4; ++k) {
        port_[1].status = (k % 2) ? 0x82 : 0x2;
        poll();
    }
    EXPECT_EQ(Recorder::events.size(), 5u);
    EXPECT_EQ(Recorder::task_starts, 1) << "one task for the subscriber";
    EXPECT_EQ(prt_status_change_count(), count + 5);

    // A silent port keeps its word: no change seen.
    port_[1].refuse_status = true;
    poll();
    EXPECT_EQ(Recorder::events.size(), 5u);
}

TEST_F(StatusPollTest, DataWaitingIsFlaggedInTheEventAndSignalledToTheOwner) {
    static uint32_t got;
    got = 0;
    auto owner = [](intptr_t, intptr_t) {
        ASSERT_EQ(port_open(0, OPEN_BIDIRECTIONAL, 1), 0);
        got = task_wait(EV_PORT_DATA, 0);
        port_close(0, 0);
    };
    ASSERT_GE(task_create(owner, 2048, 0, 0, "owner"), 0);
    poll();
    EXPECT_EQ(got, 0u);
    const uint8_t reply[] = "ok";
    ring_append(&port_[0], reply, 2);
    port_[0].status = 0x40;
    poll();
    EXPECT_EQ(got, EV_PORT_DATA);
    ASSERT_EQ(Recorder::events.size(), 1u);
    EXPECT_EQ(Recorder::events[0].bits, PRT_EVENT_DATA);
}

TEST_F(StatusPollTest, MailTaskOnlyWhenTheChangedBitsMeetAMask) {
    struct Case {
        const char* name;
        uint8_t pr1, pr2;
        uint16_t mask1, mask2;
        uint16_t from, to;
        int mails;
    };
    const Case cases[] = {
        {"no recipient", 0, 0, 0xffff, 0xffff, 0, 0x2, 0},
        {"recipient 1, bit in its mask", 1, 0, 0x2, 0, 0, 0x2, 1},
        {"recipient 1, bits outside its mask", 1, 0, 0x1, 0, 0, 0x2, 0},
        {"recipient 2 only", 0, 1, 0x1, 0x2, 0, 0x2, 1},
        {"both met: one mail", 1, 1, 0x2, 0x2, 0, 0x2, 1},
        {"a bit going away counts too", 1, 0, 0x2, 0, 0x2, 0, 1},
        {"mask of a switched-off recipient", 0, 1, 0x2, 0x1, 0, 0x2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port_[0].status = c.from;
        poll();
        g_mail_tasks = 0;
        size_t events = Recorder::events.size();
        g_params.nf_mail_pr1 = c.pr1;
        g_params.nf_mail_pr2 = c.pr2;
        g_params.nf[0].mail_mask1 = c.mask1;
        g_params.nf[0].mail_mask2 = c.mask2;
        port_[0].status = c.to;
        poll();
        EXPECT_EQ(g_mail_tasks, c.mails);
        EXPECT_EQ(Recorder::events.size(), events + 1) << "the event is posted all the same";
        g_params.nf_mail_pr1 = g_params.nf_mail_pr2 = 0;
    }
}

TEST_F(StatusPollTest, FullRingDropsEventsUntilTheTaskTakesOne) {
    Recorder quiet;
    for (int k = 0; k < 10; ++k)
        quiet.post(PrtEvent{0, uint32_t(k), 0});
    EXPECT_EQ(quiet.count, 8);
    std::vector<uint32_t> seen;
    while (const PrtEvent* e = quiet.take())
        seen.push_back(e->status);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(StatusTexts, BitsText) {
    language_set_param_getter(nullptr);
    language_init();
    struct Case {
        uint16_t word;
        size_t size;
        const char* text;
    };
    const Case cases[] = {
        {0x0102, 64, "Paper empty,Engine error"},
        {0, 64, ""},
        {0x1, 64, "Paper jam"},
        {0x8000 | 0x4000, 64, "Service call,Miscellaneous error"},
        {0x0400, 64, "unknown"},
        {0x1000, 64, "unknown"},
        {0x0284, 64, "Toner low,Offline,No select"},
        {0x0102, 12, "Paper empty"}, // the second text does not fit
        {0x0102, 11, ""},            // "Paper empty" needs 12 bytes with its NUL
        {0x0103, 20, "Paper jam"},   // ",Paper empty" is too long; "Engine error" too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        char buffer[64];
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(status_bits_text(c.word, buffer, c.size), c.word);
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST_F(StatusPollTest, PortsStatusText) {
    port_claim(1)->reported_status = 0x3;
    char buffer[256];
    int n = ports_status_text(buffer, sizeof buffer, 0);
    std::string want = "Printer Port 1: No error\nPrinter Port 2: Paper jam,Paper empty\n";
    EXPECT_EQ(std::string(buffer, size_t(n)), want);
    EXPECT_EQ(ports_status_text(buffer, sizeof buffer, 1), 0);
    g_product.printer_ports = 1;
    n = ports_status_text(buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, size_t(n)), "Printer Port: No error\n");
    char small[10];
    n = ports_status_text(small, sizeof small, 0);
    EXPECT_EQ(n, 9);
    EXPECT_STREQ(small, "Printer P");
}

TEST(StatusTexts, AlertCodes) {
    struct Case {
        int code, group;
        uint16_t bits;
    };
    const Case cases[] = {
        {3, 0, 0x8},    {501, 5, 0x8},   {8, 8, 0x1},     {22, 0, 0x80},  {24, 0, 0x40},
        {801, 0, 0x2},  {1101, 0, 0x10}, {1102, 0, 0x10}, {1104, 0, 0x4}, {1105, 0, 0x4},
        {12, 8, 0x400}, {12, 9, 0},      {12, 10, 0x4},   {807, 12, 0x4}, {12, 13, 0},
        {13, 8, 0x2},   {808, 11, 0x10}, {13, 7, 0},      {9, 8, 0x2},    {9, 10, 0x20},
        {9, 12, 0x20},  {9, 9, 0},       {4, 8, 0},       {0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + "/" + std::to_string(c.group));
        EXPECT_EQ(alert_status_bits(c.code, c.group), c.bits);
    }
}

TEST_F(StatusPollTest, EpsonPortIndex) {
    EXPECT_EQ(epson_port_index(), -1);
    id_field_set(port_[1].manufacturer, "SEIKO EPSON");
    EXPECT_EQ(epson_port_index(), 1);
}

} // namespace
