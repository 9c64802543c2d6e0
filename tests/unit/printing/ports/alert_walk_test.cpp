// The status word of an alert-table walk: bits of alerts that have cleared come off.
#include <gtest/gtest.h>

#include "printing/ports/ports.h"

namespace {

TEST(AlertWalkTest, ClearedAlertsComeOffAndLowGivesWayToEmpty) {
    struct Case {
        const char* what;
        int32_t word;
        uint16_t reported;
        uint16_t found;
        int32_t result;
    } cases[] = {
        {"first walk", 0x0, 0x0, 0x8, 0x8},
        {"cover closed again", 0x8, 0x8, 0x0, 0x0},
        {"jam cleared, cover still open", 0x9, 0x9, 0x8, 0x8},
        {"bits of others stay", 0x80 | 0x8, 0x8, 0x0, 0x80},
        {"toner low under toner empty", 0x0, 0x0, 0x4 | 0x10, 0x10},
        {"toner low under the cassette", 0x0, 0x0, 0x4 | 0x20, 0x20},
        {"paper low under paper empty", 0x0, 0x0, 0x400 | 0x2, 0x2},
        {"paper low alone", 0x2, 0x2, 0x400, 0x400},
        {"other's toner low gives way too", 0x4, 0x0, 0x10, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t reported = c.reported;
        EXPECT_EQ(alert_walk_status(c.word, c.found, &reported), c.result);
        EXPECT_EQ(reported, c.found);
    }
    EXPECT_EQ(alert_walk_status(0x1, 0x8, nullptr), 0x9);
}

} // namespace
