// The shared clock page: one writer, readers in other mappings of the same file.
#include "platform/clock_page.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "device_root.h"

namespace {

using clockpage::State;

// Gives each test a root with an empty sim directory. No page exists at file_ until the test
// creates one, which lets a test also check the absent case.
class ClockPageTest : public ::testing::Test, protected TempDeviceRoot {
  protected:
    void SetUp() override {
        ASSERT_TRUE(make_root({"sim"}));
        file_ = path("/sim/clock").string();
    }
    std::string file_;
};

TEST(ClockPageTicks, EachModeGivesItsTickCount) {
    int64_t ticks = 0;
    // In MODE_ASK the page has no tick count to offer, whatever its value field holds, and the
    // false result tells the caller so.
    EXPECT_FALSE(clockpage::ticks_of(State{clockpage::MODE_ASK, 77, 0}, &ticks));
    EXPECT_TRUE(clockpage::ticks_of(State{clockpage::MODE_FROZEN, -5, 0}, &ticks));
    EXPECT_EQ(ticks, -5);
    // A running clock is the monotonic count plus the value as an offset. Taking the monotonic
    // count on both sides brackets the result: with 200 before and 201 after, ticks must lie from
    // 1200 to 1201.
    int64_t before = clockpage::monotonic_ticks();
    ASSERT_TRUE(clockpage::ticks_of(State{clockpage::MODE_RUNNING, 1000, 0}, &ticks));
    int64_t after = clockpage::monotonic_ticks();
    EXPECT_GE(ticks, before + 1000);
    EXPECT_LE(ticks, after + 1000);
}

TEST_F(ClockPageTest, ReaderSeesEveryStateTheWriterPublishes) {
    clockpage::Page* writer =
        clockpage::create(file_.c_str(), State{clockpage::MODE_FROZEN, 500, 0});
    ASSERT_NE(writer, nullptr);
    clockpage::Page* reader = clockpage::attach(file_.c_str());
    ASSERT_NE(reader, nullptr);
    ASSERT_NE(reader, writer); // two mappings, as in two processes

    const State steps[] = {
        {clockpage::MODE_FROZEN, 500, 0},   // frozen at the start value
        {clockpage::MODE_FROZEN, 525, 0},   // advanced while frozen
        {clockpage::MODE_RUNNING, -300, 0}, // running again with an offset
        {clockpage::MODE_ASK, -300, 0},     // the device fails its requests
        {clockpage::MODE_RUNNING, -300, 1}, // the node came back: a new epoch
    };
    for (const State& s : steps) {
        // Publishing and reading happen in the same thread, so the snapshot must be exactly this
        // state, not an earlier one.
        clockpage::publish(writer, s);
        State seen = clockpage::snapshot(reader);
        EXPECT_EQ(seen.mode, s.mode);
        EXPECT_EQ(seen.value, s.value);
        EXPECT_EQ(seen.epoch, s.epoch);
    }
    clockpage::detach(reader);
    clockpage::detach(writer);
}

TEST_F(ClockPageTest, ReadsCountedByReadersAreTakenOnce) {
    clockpage::Page* writer = clockpage::create(file_.c_str(), State{});
    clockpage::Page* reader = clockpage::attach(file_.c_str());
    ASSERT_TRUE(writer && reader);
    EXPECT_EQ(clockpage::take_reads(writer), 0u);
    for (int i = 0; i < 3; ++i)
        clockpage::count_read(reader);
    // Taking the count also resets it, so the same three reads are not reported twice.
    EXPECT_EQ(clockpage::take_reads(writer), 3u);
    EXPECT_EQ(clockpage::take_reads(writer), 0u);
    clockpage::detach(reader);
    clockpage::detach(writer);
}

TEST_F(ClockPageTest, NoPageWithoutAValidFile) {
    EXPECT_EQ(clockpage::attach(file_.c_str()), nullptr); // absent
    write_file("/sim/clock", "short");
    EXPECT_EQ(clockpage::attach(file_.c_str()), nullptr); // smaller than a page
    // The file now has the full size, so only its content can be the reason for the refusal.
    write_file("/sim/clock", std::string(clockpage::SIZE, '\0'));
    EXPECT_EQ(clockpage::attach(file_.c_str()), nullptr); // no magic
}

TEST_F(ClockPageTest, ReplacingThePageLeavesOldMappingsOnTheOldOne) {
    clockpage::Page* first = clockpage::create(file_.c_str(), State{clockpage::MODE_FROZEN, 1, 0});
    clockpage::Page* reader = clockpage::attach(file_.c_str());
    // Creating again puts a new file under the same name instead of overwriting the old one. The
    // reader attached earlier therefore keeps seeing 1, while a later attach by name finds 2.
    clockpage::Page* second = clockpage::create(file_.c_str(), State{clockpage::MODE_FROZEN, 2, 0});
    ASSERT_TRUE(first && reader && second);
    EXPECT_EQ(clockpage::snapshot(reader).value, 1);
    clockpage::Page* fresh = clockpage::attach(file_.c_str());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(clockpage::snapshot(fresh).value, 2);
    EXPECT_FALSE(exists("/sim/clock.new"));
    for (clockpage::Page* p : {first, reader, second, fresh})
        clockpage::detach(p);
}

// The writer keeps value and epoch equal and the mode following their parity: a reader that
// ever mixes two states sees them differ.
TEST_F(ClockPageTest, SnapshotsNeverMixTwoStates) {
    // The start state already follows the rule for k = 0, so a snapshot taken before the first
    // publish is not counted as mixed.
    clockpage::Page* writer = clockpage::create(file_.c_str(), State{clockpage::MODE_FROZEN, 0, 0});
    clockpage::Page* reader = clockpage::attach(file_.c_str());
    ASSERT_TRUE(writer && reader);
    std::atomic<bool> done{false};
    std::thread write_thread([&] {
        // Both 32-bit halves of the value carry k, so even a half-written value shows up: k = 3
        // gives 0x0000000300000003.
        for (uint32_t k = 1; k <= 200000; ++k)
            clockpage::publish(writer,
                               State{k % 2 ? clockpage::MODE_RUNNING : clockpage::MODE_FROZEN,
                                     int64_t(k) << 32 | k, k});
        done = true;
    });
    // The loop only gathers results, and the checks wait until after the join: an ASSERT returning
    // earlier would destroy a thread that is still joinable, which ends the process.
    int mixed = 0;
    uint32_t last_epoch = 0;
    bool went_back = false;
    while (!done) {
        State s = clockpage::snapshot(reader);
        uint32_t k = s.epoch;
        uint32_t mode = k == 0 || k % 2 == 0 ? clockpage::MODE_FROZEN : clockpage::MODE_RUNNING;
        if (s.value != (int64_t(k) << 32 | k) || s.mode != mode) ++mixed;
        // The writer only counts upwards, so a smaller epoch would mean an older state was
        // returned after a newer one.
        if (k < last_epoch) went_back = true;
        last_epoch = k;
    }
    write_thread.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_FALSE(went_back);
    // After the join the last publish is complete, so the reader must now see the final state.
    EXPECT_EQ(clockpage::snapshot(reader).epoch, 200000u);
    clockpage::detach(reader);
    clockpage::detach(writer);
}

} // namespace
