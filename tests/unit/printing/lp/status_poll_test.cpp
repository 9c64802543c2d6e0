// The printer status poll: status changes told to the status listeners and posted to
// subscribers, data signals to the claim owner; the status texts.
#include <cstring>
#include <string>
#include <vector>

#include "lp_fixture.h"

namespace {

// A subscriber whose task records every event it takes.
struct Recorder : PrtNotSubscription {
    // Both records are static, so each Recorder object shares them; SetUp must empty them or
    // counts from an earlier test would leak into the next.
    static inline std::vector<PrtEvent> events;
    static inline int task_starts = 0;
    Recorder() : PrtNotSubscription(run, "recorder", 2048) {}
    // The task's first argument is the subscriber's own address, which is why a static function
    // can reach the right queue after the cast.
    static void run(intptr_t self, intptr_t) {
        auto* me = reinterpret_cast<Recorder*>(self);
        ++task_starts;
        for (;;) {
            // The queue is drained until take() returns null before the task waits again, so
            // several events posted in one poll pass are all recorded on a single wake-up.
            while (const PrtEvent* e = me->take())
                events.push_back(*e);
            task_wait(EV_MESSAGE, 0);
        }
    }
};

// A status listener that notes every change it is told, with the subscriber's queue length and
// the claim's reported word at that moment.
struct Heard {
    std::string who;
    PrinterStatusChange change;
    // A length taken inside the listener call shows whether the subscriber's event had been posted
    // by then; it could not be worked out after the poll.
    int queued;
    uint16_t reported;
};
std::vector<Heard> g_heard;
Recorder* g_recorder = nullptr;

// The argument is the address of a PrinterStatusChange. It is copied into the record, so the
// checks do not rely on that object living past the call. g_recorder must be set before a listener
// can run.
void hear(const char* who, intptr_t arg) {
    const auto* change = reinterpret_cast<const PrinterStatusChange*>(arg);
    g_heard.push_back({who, *change, g_recorder->count, port_claim(change->port)->reported_status});
}

class StatusPollTest : public LpTest {
  protected:
    void SetUp() override {
        LpTest::SetUp();
        Recorder::events.clear();
        Recorder::task_starts = 0;
        g_heard.clear();
        // hear() is a free function and has no fixture to ask, so it reaches the subscriber
        // through this global.
        g_recorder = &recorder_;
        prt_subscribe(prt_subscribers(), &recorder_);
    }
    void TearDown() override {
        // Both listeners are members and die with the fixture, so they must leave the event's list
        // first. Tests that never listened, or have already unlistened, also come through here.
        event_unlisten(&first_);
        event_unlisten(&second_);
        LpTest::TearDown();
    }
    // Runs one poll pass and then the tasks it made ready, so posted events are already in
    // Recorder::events on return. The limit of 100 rounds keeps a task that stays ready from
    // hanging the test.
    static void poll() {
        ports_status_poll();
        for (int k = 0; k < 100 && task_ready_count() > 0; ++k)
            task_schedule();
    }
    Recorder recorder_;
    Listener first_;
    Listener second_;
};

TEST_F(StatusPollTest, ChangesArePostedAndCounted) {
    poll(); // both ports answer 0: no change
    EXPECT_TRUE(Recorder::events.empty());
    // The counter is compared as a difference, so the test does not depend on what it stood at
    // before.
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
        // The word is 0x82 before the loop, and k = 0 to 3 gives 0x2, 0x82, 0x2, 0x82. Each pass
        // therefore differs from the one before and adds an event: 1 + 4 = 5.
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
    // Static because the task function captures nothing; it is set back by hand since it outlives
    // the test body.
    static uint32_t got;
    got = 0;
    auto owner = [](intptr_t, intptr_t) {
        // The claim has to be held before the wait, because the data signal goes to the port's
        // claim owner.
        ASSERT_EQ(port_open(0, OPEN_BIDIRECTIONAL, 1), 0);
        got = task_wait(EV_PORT_DATA, 0);
        port_close(0, 0);
    };
    ASSERT_GE(task_create(owner, 2048, 0, 0, "owner"), 0);
    // This pass runs the owner up to its wait. With status 0 and no data nothing wakes it, so got
    // stays 0.
    poll();
    EXPECT_EQ(got, 0u);
    const uint8_t reply[] = "ok";
    ring_append(&port_[0], reply, 2);
    // The word changes in the same pass in which two bytes are waiting, so one event is posted and
    // it carries the data bit. A signal to the owner alone would leave no event to look at.
    port_[0].status = 0x40;
    poll();
    EXPECT_EQ(got, EV_PORT_DATA);
    ASSERT_EQ(Recorder::events.size(), 1u);
    EXPECT_EQ(Recorder::events[0].bits, PRT_EVENT_DATA);
}

TEST_F(StatusPollTest, StatusListenersHearEachChangeInOrderBeforeTheSubscribers) {
    first_.notify = [](intptr_t arg) { hear("first", arg); };
    second_.notify = [](intptr_t arg) { hear("second", arg); };
    // The order of these two calls is the order in which the listeners are told, which the table
    // below relies on.
    ASSERT_TRUE(event_listen(g_printer_status_changed, &first_));
    ASSERT_TRUE(event_listen(g_printer_status_changed, &second_));
    EXPECT_FALSE(event_listen(g_printer_status_changed, &first_)) << "added once only";
    poll(); // no change: nobody is told
    EXPECT_TRUE(g_heard.empty());

    port_[1].status = 0x82;
    poll();
    // Both ports change before a single poll. Port 0 is handled first, so its event is already
    // queued when port 1's listeners are called, hence the queue length 1 in the last two rows.
    port_[0].status = 0x1;
    port_[1].status = 0x2;
    poll();
    poll(); // the same words again: no change
    struct Want {
        const char* who;
        int port;
        uint16_t before, status;
        int queued;
    };
    // Three changes told to two listeners make six rows. The queue is 0 for the first change of
    // each pass because poll() lets the subscriber's task empty it before returning.
    const Want wants[] = {
        {"first", 1, 0, 0x82, 0}, {"second", 1, 0, 0x82, 0},  {"first", 0, 0, 0x1, 0},
        {"second", 0, 0, 0x1, 0}, {"first", 1, 0x82, 0x2, 1}, {"second", 1, 0x82, 0x2, 1},
    };
    // This must stop the test on a mismatch, as the loop indexes g_heard by the table's length.
    ASSERT_EQ(g_heard.size(), std::size(wants));
    for (size_t k = 0; k < std::size(wants); ++k) {
        SCOPED_TRACE(k);
        const Heard& h = g_heard[k];
        EXPECT_EQ(h.who, wants[k].who);
        EXPECT_EQ(h.change.port, wants[k].port);
        EXPECT_EQ(h.change.before, wants[k].before);
        EXPECT_EQ(h.change.status, wants[k].status);
        EXPECT_EQ(h.reported, wants[k].before) << "told before the word is taken as reported";
        // The subscriber has the events of earlier changes of the pass, not yet this one.
        EXPECT_EQ(h.queued, wants[k].queued);
    }
    // Events are counted per change and not per listener: one from the first changed pass and two
    // from the second.
    EXPECT_EQ(Recorder::events.size(), 3u);

    event_unlisten(&first_);
    port_[1].status = 0;
    poll();
    ASSERT_EQ(g_heard.size(), std::size(wants) + 1);
    EXPECT_EQ(g_heard.back().who, "second");
}

TEST_F(StatusPollTest, FullRingDropsEventsUntilTheTaskTakesOne) {
    Recorder quiet;
    // No task is scheduled in this test, so nothing takes events between the posts. The ring holds
    // 8, so statuses 8 and 9 are dropped and the oldest ones stay.
    for (int k = 0; k < 10; ++k)
        quiet.post(PrtEvent{0, uint32_t(k), 0});
    EXPECT_EQ(quiet.count, 8);
    std::vector<uint32_t> seen;
    while (const PrtEvent* e = quiet.take())
        seen.push_back(e->status);
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(StatusTexts, BitsText) {
    // This test runs without the fixture, so it sets up the language itself before asking for
    // texts.
    language_init();
    struct Case {
        uint16_t word;
        size_t size;
        const char* text;
    };
    // Texts are listed from the lowest bit up and only whole: 0x0103 in 20 bytes keeps "Paper jam"
    // (9), since ",Paper empty" would need 9 + 12 + 1 = 22 and ",Engine error" 23.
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
        // Filling the buffer first makes a missing NUL visible, above all in the rows that expect
        // an empty text.
        memset(buffer, 'x', sizeof buffer);
        // The size given may be smaller than the real buffer. The word comes back whole even when
        // some of its texts did not fit.
        EXPECT_EQ(status_bits_text(c.word, buffer, c.size), c.word);
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST_F(StatusPollTest, PortsStatusText) {
    // The text is built from the claim's reported word, so setting that is enough and no poll is
    // needed. Index 1 is printed as port 2.
    port_claim(1)->reported_status = 0x3;
    char buffer[256];
    int n = ports_status_text(buffer, sizeof buffer, 0);
    std::string want = "Printer Port 1: No error\nPrinter Port 2: Paper jam,Paper empty\n";
    EXPECT_EQ(std::string(buffer, size_t(n)), want);
    EXPECT_EQ(ports_status_text(buffer, sizeof buffer, 1), 0);
    // With a single port the label loses its number, and the word still set on index 1 is no
    // longer listed.
    g_product.printer_ports = 1;
    n = ports_status_text(buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, size_t(n)), "Printer Port: No error\n");
    char small[10];
    n = ports_status_text(small, sizeof small, 0);
    // The result counts the characters written, not those wanted: 10 bytes hold 9 and the NUL.
    EXPECT_EQ(n, 9);
    EXPECT_STREQ(small, "Printer P");
}

TEST_F(StatusPollTest, EpsonPortIndex) {
    EXPECT_EQ(epson_port_index(), -1);
    id_field_set(port_[1].manufacturer, "SEIKO EPSON");
    EXPECT_EQ(epson_port_index(), 1);
}

} // namespace
