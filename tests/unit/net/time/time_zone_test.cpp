// The time-zone table: its shape, the texts of its rows, the choice by name and by the legacy
// hour offset, and local times on both sides of rule changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "net/time/time_zones.h"

namespace {

class TimeZoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz) saved_ = tz;
    }
    void TearDown() override {
        if (had_tz_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool had_tz_ = false;
    std::string saved_;
};

TEST_F(TimeZoneTest, TableShape) {
    EXPECT_EQ(tz_count(), 225);
    int headers = 0;
    for (int i = 0; i < tz_count(); ++i) {
        const TimeZoneEntry& row = tz_table()[i];
        if (!row.standard) {
            ++headers;
            EXPECT_EQ(std::string(row.offset).rfind("UTC", 0), 0u);
        }
        EXPECT_EQ(row.rule == nullptr, row.region == nullptr) << i;
    }
    EXPECT_EQ(headers, 37);
    EXPECT_EQ(tz_table()[tz_count()].offset, nullptr);
}

TEST_F(TimeZoneTest, TextsOfRows) {
    struct Case {
        const char* name;
        const char* posix;
    } cases[] = {
        {"CET/CEST (EU)", "CET-1CEST,M3.5.0,M10.5.0"},
        {"JST", "JST-9"},
        {"CST (South Australia)", "CST-9:30CST,M10.5.0,M3.5.0"},
        {"NST/NDT (StJohns)", "NST3:30NDT,M3.2.0,M11.1.0"},
        {"CHAST/CHADT (Chatham)", "CHAST-12:45CHADT,M10.1.0,M3.3.0"},
        {"CST", "CST6"}, // the first of several rows of that name
        {"LKT", "LKT-5:30"},
        {"EST/EDT (US)", "EST5EDT,M3.2.0,M11.1.0"},
    };
    for (const auto& c : cases) {
        const TimeZoneEntry* row = tz_find(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_STREQ(tz_display_name(row), c.name);
        EXPECT_STREQ(tz_posix_string(row), c.posix) << c.name;
    }
    EXPECT_EQ(tz_find("UTC+1:00"), nullptr); // header rows never match
    EXPECT_EQ(tz_find("Mars/Olympus"), nullptr);
}

TEST_F(TimeZoneTest, LegacyOffsetChoosesAZone) {
    EXPECT_STREQ(tz_name_for_offset(-5), "EST/EDT (US)");
    EXPECT_STREQ(tz_name_for_offset(1), "CET/CEST (EU)");
    EXPECT_STREQ(tz_name_for_offset(-3), "WGT/WGST (EU)");
    EXPECT_STREQ(tz_name_for_offset(5), "");
}

// Local wall time of a Unix time under the zone chosen by name.
std::string local(const char* zone, time_t when) {
    tz_apply(zone);
    struct tm tm {};
    localtime_r(&when, &tm);
    char text[64];
    strftime(text, sizeof text, "%F %T %Z", &tm);
    return text;
}

TEST_F(TimeZoneTest, LocalTimesAroundRuleChanges) {
    struct Case {
        const char* zone;
        time_t utc;
        const char* expected;
    } cases[] = {
        // EU: last Sunday of March 2026 is 29 March; the rules carry no time, so 02:00 local.
        {"CET/CEST (EU)", 1774746000 - 1, "2026-03-29 01:59:59 CET"}, // 00:59:59 UTC
        {"CET/CEST (EU)", 1774746000, "2026-03-29 03:00:00 CEST"},    // 01:00:00 UTC
        {"CET/CEST (EU)", 1792890000, "2026-10-25 02:00:00 CET"},     // after the change back
        // US: second Sunday of March 2026 is 8 March.
        {"EST/EDT (US)", 1772953200, "2026-03-08 03:00:00 EDT"}, // 07:00 UTC
        {"EST/EDT (US)", 1772953199, "2026-03-08 01:59:59 EST"},
        // Southern hemisphere: daylight time across the new year.
        {"CST (South Australia)", 1767225600, "2026-01-01 10:30:00 CST"}, // UTC 00:00, +10:30
        {"CST (South Australia)", 1782864000, "2026-07-01 09:30:00 CST"}, // winter, +9:30
        {"JST", 1767225600, "2026-01-01 09:00:00 JST"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(local(c.zone, c.utc), c.expected) << c.zone << " " << c.utc;
}

TEST_F(TimeZoneTest, UnknownZoneLeavesTzUnset) {
    tz_apply("JST");
    ASSERT_NE(getenv("TZ"), nullptr);
    tz_apply("no such zone");
    EXPECT_EQ(getenv("TZ"), nullptr);
}

} // namespace
