// The status word of a session's status query: the alerts of the printer's alert table turned
// into status bits, low toner and low paper giving way to empty, and the bits of alerts that
// have cleared since the last walk taken off again.
#include <gtest/gtest.h>

#include <vector>

#include "printing/ports/dot4/dot4_session.h"

namespace {

struct Walk {
    const char* what;
    std::vector<Dot4Alert> alerts; // {group, code}
    int32_t word;                  // the status word after this walk
};

// Each table is one printer's walks in order, from a word of 0.
void run_walks(const std::vector<Walk>& walks) {
    int32_t word = 0;
    uint16_t reported = 0;
    for (const Walk& w : walks) {
        SCOPED_TRACE(w.what);
        word = dot4_alert_word(word, w.alerts.data(), int(w.alerts.size()), &reported);
        EXPECT_EQ(word, w.word);
    }
}

TEST(Dot4StatusQuery, AlertsSetAndClearTheirBits) {
    run_walks({
        {"no alerts", {}, 0x0},
        {"paper out (input, subunit empty)", {{8, 13}}, 0x2},
        {"paper out and cover open", {{8, 13}, {6, 3}}, 0xA},
        {"paper loaded again, cover still open", {{6, 3}}, 0x8},
        {"cover closed", {}, 0x0},
        {"jam", {{0, 8}}, 0x1},
        {"jam cleared", {}, 0x0},
    });
}

TEST(Dot4StatusQuery, LowGivesWayToEmpty) {
    run_walks({
        {"toner low", {{11, 1104}}, 0x4},
        {"toner low and toner empty", {{11, 1104}, {11, 1101}}, 0x10},
        {"toner low and a marker supply missing", {{11, 807}, {11, 9}}, 0x20},
        {"toner low alone again", {{11, 1104}}, 0x4},
        {"paper low", {{8, 12}}, 0x400},
        {"paper low and paper empty", {{8, 12}, {8, 808}}, 0x2},
        {"paper low alone again", {{8, 12}}, 0x400},
        {"all cleared", {}, 0x0},
    });
}

TEST(Dot4StatusQuery, OtherBitsOfTheWordStay) {
    // Bits the walk did not report (set by the port) are kept; unknown alerts add nothing.
    uint16_t reported = 0;
    Dot4Alert unknown[] = {{8, 4}, {9, 12}, {7, 13}};
    EXPECT_EQ(dot4_alert_word(0x8200, unknown, 3, &reported), 0x8200);
    EXPECT_EQ(reported, 0);
    Dot4Alert offline[] = {{0, 22}, {0, 24}};
    EXPECT_EQ(dot4_alert_word(0x8200, offline, 2, &reported), 0x82C0);
    EXPECT_EQ(reported, 0xC0);
    EXPECT_EQ(dot4_alert_word(0x82C0, nullptr, 0, &reported), 0x8200);
    EXPECT_EQ(reported, 0);
}

} // namespace
