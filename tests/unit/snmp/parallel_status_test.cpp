// A parallel printer's status lines as the users of the status see them: the port's status
// word, its text and the Host Resources printer error bits.
#include <gtest/gtest.h>

#include <cstring>

#include "printing/lp/lp.h"
#include "printing/ports/parallel/ieee1284.h"
#include "snmp/mib_handlers.h"
#include "ui/ui.h"

namespace {

TEST(ParallelStatus, LinesGiveStatusTextAndPrinterErrors) {
    language_init();
    struct Case {
        uint8_t lines;
        int32_t word;
        const char* text;
        uint8_t errors; // hrPrinterDetectedErrorState, first octet
    } cases[] = {
        {0xF0, 0x8002, "Paper empty,Miscellaneous error", 0x40}, // paper out, fault
        {0x78, 0x0200, "No select", 0x02},                       // no printer on the cable
        {0x7F, 0x0200, "No select", 0x02},                       // switched off
        {0xDF, 0x0000, "", 0x00},                                // ready
        {0xC8, 0x0200, "No select", 0x02},                       // not selected
        {0xD0, 0x8000, "Miscellaneous error", 0x00},             // fault only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.lines));
        int32_t word = lpt_port_status_word(c.lines, false);
        EXPECT_EQ(word, c.word);
        char text[128];
        status_bits_text(uint16_t(word), text, sizeof text);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(mib_printer_error_state(uint16_t(word)), c.errors);
    }
}

} // namespace
