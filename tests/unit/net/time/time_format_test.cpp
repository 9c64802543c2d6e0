// The time base and time_format: empty text without a base, local time from the base and the
// tick count, whole seconds taken towards the earlier second.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "net/time/time_base.h"

namespace {

// Checks how a tick count becomes local time text, given a time base that pairs a Unix time with a
// tick. Each test sets or clears the base, then formats ticks and compares the text. The base and
// the TZ variable are shared by the whole process, so the fixture starts with UTC and no base and
// puts the old zone back at the end.
class TimeFormatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz) saved_tz_ = tz;
        use_tz("UTC0");
        time_base_clear();
    }
    void TearDown() override {
        time_base_clear();
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // tzset makes the C library take up the new TZ value before the next conversion.
    static void use_tz(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    static std::string format(Ticks ticks, const char* fmt = "%FT%T%z %Z") {
        char buffer[64];
        time_format(buffer, sizeof buffer, ticks, fmt);
        return buffer;
    }

    bool had_tz_ = false;
    std::string saved_tz_;
};

TEST_F(TimeFormatTest, EmptyWhileTheBaseIsUnset) {
    // The old text shows that the buffer is really emptied and not just left alone.
    char buffer[16] = "stale";
    EXPECT_FALSE(time_base_valid());
    time_format(buffer, sizeof buffer, 12345, "%F");
    EXPECT_STREQ(buffer, "");
}

TEST_F(TimeFormatTest, ClearForgetsTheBase) {
    time_base_set(1000000000, 500);
    EXPECT_TRUE(time_base_valid());
    time_base_clear();
    EXPECT_FALSE(time_base_valid());
    EXPECT_EQ(format(500), "");
}

TEST_F(TimeFormatTest, SecondsFromTheBaseAndTheTicks) {
    // 2001-09-09T01:46:40Z at tick 500.
    time_base_set(1000000000, 500);
    // At 100 ticks a second, 499 is 0.01 s before the base and must give :39; a division cutting
    // toward zero would give :40. In the same way 399 is 1.01 s before and gives :38.
    struct Case {
        Ticks ticks;
        const char* text;
    } cases[] = {
        {500, "2001-09-09T01:46:40+0000 UTC"},
        {599, "2001-09-09T01:46:40+0000 UTC"}, // 0.99 s later: same second
        {600, "2001-09-09T01:46:41+0000 UTC"},
        {500 + 3600 * 100, "2001-09-09T02:46:40+0000 UTC"},
        {499, "2001-09-09T01:46:39+0000 UTC"}, // before the base: the earlier second
        {401, "2001-09-09T01:46:39+0000 UTC"},
        {400, "2001-09-09T01:46:39+0000 UTC"},
        {399, "2001-09-09T01:46:38+0000 UTC"},
        {0, "2001-09-09T01:46:35+0000 UTC"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format(c.ticks), c.text) << "ticks " << c.ticks;
}

TEST_F(TimeFormatTest, LocalTimeFollowsTz) {
    // POSIX zone offsets count westward, so CET-1 is one hour ahead of UTC. Summer time runs from
    // the last Sunday of March to the last Sunday of October.
    use_tz("CET-1CEST,M3.5.0,M10.5.0");
    time_base_set(1000000000, 0); // September: daylight saving time
    EXPECT_EQ(format(0), "2001-09-09T03:46:40+0200 CEST");
    time_base_set(1009843200, 0); // 2002-01-01T00:00:00Z
    EXPECT_EQ(format(0), "2002-01-01T01:00:00+0100 CET");
}

TEST_F(TimeFormatTest, TextThatDoesNotFitGivesEmpty) {
    time_base_set(1000000000, 0);
    char buffer[8] = "stale";
    time_format(buffer, sizeof buffer, 0, "%FT%T");
    EXPECT_STREQ(buffer, "");
    // Exactly enough: 10 characters and the terminator.
    char small[11];
    time_format(small, sizeof small, 0, "%F");
    EXPECT_STREQ(small, "2001-09-09");
}

TEST_F(TimeFormatTest, ZeroSizeWritesNothing) {
    time_base_set(1000000000, 0);
    // With size 0 not even a terminator may be written, so the old text must survive.
    char buffer[4] = "abc";
    time_format(buffer, 0, 0, "%F");
    EXPECT_STREQ(buffer, "abc");
}

} // namespace
