// The status bits of a printer alert, and the status word of an alert-table walk: bits of
// alerts that have cleared come off.
#include <gtest/gtest.h>

#include <string>

#include "printing/ports/ports.h"

namespace {

TEST(AlertWalkTest, AlertCodesGiveTheirBits) {
    struct Case {
        int code, group;
        uint16_t bits;
    };
    // A code alone does not always decide: code 12 gives 0x400 in group 8, 0x4 in group 10 and
    // nothing in groups 9 and 13.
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

TEST(AlertWalkTest, ClearedAlertsComeOffAndLowGivesWayToEmpty) {
    struct Case {
        const char* what;
        int32_t word;
        uint16_t reported;
        uint16_t found;
        // The bits reported by the last walk come off, the found ones go on, then a low bit yields
        // to its stronger one. Word 0x88 with 0x8 reported and nothing found leaves 0x80; word 0x4
        // with 0x10 found makes 0x14, and the 0x4 is dropped to give 0x10.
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
        // The walk remembers everything it found, also a low bit left out of the word: 0x14 is
        // kept as reported while the result is 0x10.
        EXPECT_EQ(reported, c.found);
    }
    // Without a record of earlier bits nothing can come off, so the found bits are only added: 0x1
    // | 0x8 = 0x9.
    EXPECT_EQ(alert_walk_status(0x1, 0x8, nullptr), 0x9);
}

} // namespace
