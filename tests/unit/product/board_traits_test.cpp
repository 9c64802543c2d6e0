// Each known board's traits, one row per project, and the defaults for an unknown one.
#include "product/board_traits.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Rows in the table are filled by position, so the field order here has to match the columns
// below. Two swapped bool fields would still compile and make the checks compare the wrong traits.
struct Row {
    uint32_t project;
    int32_t board_mode;
    bool stop_at_start, stop_at_end, ready_signal, two_patterns;
    uint32_t bit1_companion, on_after_lamp, off_after_lamp;
    bool port_leds, three_leds;
    uint32_t link_clear;
    bool cable, rescan, usb_ecp;
    UsbSlotMap slots;
    const char* wifi_dir_tail; // end of the adapter's sysfs directory, nullptr: none
};

using M = UsbSlotMap;
// One-letter flags keep each project on a single line of the table.
constexpr bool y = true, n = false;

// project mode  -1 2  rdy 2pat  bit1 on  off  pLED 3LED clr cable rescan ecp slots wifi
const Row kRows[] = {
    {283, 3, y, y, n, n, 0, 0, 0, n, n, 1, n, n, n, M::None, nullptr},
    {284, 3, y, y, n, n, 0, 0, 0, n, n, 1, n, n, n, M::None, nullptr},
    {297, 3, y, y, n, n, 0x8, 0, 0, n, y, 7, n, y, n, M::First, "d0058000.usb_dr/usb2/2-1"},
    {298, 0x403, n, y, y, n, 0, 2, 8, n, n, 1, y, n, n, M::First, "d0058000.usb_dr/usb2/2-1"},
    {302, 3, y, y, n, n, 0x8, 0, 0, n, y, 7, n, y, n, M::First, "d0058000.usb_dr/usb2/2-1"},
    {303, 3, y, n, n, y, 0, 0, 8, y, y, 7, n, n, n, M::ByHardwareMajor, nullptr},
    {304, 3, y, y, n, y, 0, 0, 8, y, y, 15, n, n, n, M::ByHardwareMajor, "d005e000.usb/usb1/1-1"},
    {305, 3, y, n, n, n, 0, 0, 0, n, n, 1, n, n, n, M::None, nullptr},
    {306, 3, y, y, n, n, 0, 0, 0, n, n, 1, n, n, n, M::None, nullptr},
    {311, 3, y, n, n, n, 0, 0, 0, n, n, 1, n, n, n, M::First, nullptr},
    {314, 0x403, n, y, y, n, 0, 2, 8, n, n, 1, y, n, y, M::First, nullptr},
    {315, 3, y, n, n, n, 0, 0, 0, n, n, 1, n, n, n, M::ByHardwareMajor, nullptr},
    {320, 3, y, n, n, n, 0, 0, 0, n, n, 1, n, n, n, M::First, nullptr},
    {0, 3, y, n, n, n, 0, 0, 0, n, n, 1, n, n, n, M::None, nullptr},   // unknown
    {399, 3, y, n, n, n, 0, 0, 0, n, n, 1, n, n, n, M::None, nullptr}, // unknown
};

// The length test has to come first: with a 3-character text and a 5-character tail, text + a - b
// would point before the start of the string. Equal lengths compare the whole text, and an empty
// tail matches everything.
bool ends_with(const char* text, const char* tail) {
    size_t a = strlen(text), b = strlen(tail);
    return a >= b && strcmp(text + a - b, tail) == 0;
}

// The field checks use EXPECT, so one wrong trait doesn't hide the others in the same row.
TEST(BoardTraits, EachProjectsTraits) {
    for (const Row& r : kRows) {
        // Adds the project number to each failure message, since all rows fail on the same source
        // lines.
        SCOPED_TRACE(r.project);
        const BoardTraits& t = board_traits_for(r.project);
        EXPECT_EQ(t.board_mode, r.board_mode);
        EXPECT_EQ(t.stop_state_at_start, r.stop_at_start);
        EXPECT_EQ(t.stop_state_at_end, r.stop_at_end);
        EXPECT_EQ(t.ready_signal_at_start, r.ready_signal);
        EXPECT_EQ(t.lamp_test_in_two_patterns, r.two_patterns);
        EXPECT_EQ(t.lamp_bit1_companion, r.bit1_companion);
        EXPECT_EQ(t.signals_on_after_lamp_test, r.on_after_lamp);
        EXPECT_EQ(t.signals_off_after_lamp_test, r.off_after_lamp);
        EXPECT_EQ(t.has_port_leds, r.port_leds);
        EXPECT_EQ(t.three_network_leds, r.three_leds);
        EXPECT_EQ(t.link_led_clear, r.link_clear);
        EXPECT_EQ(t.printer_on_usb_parallel_cable, r.cable);
        EXPECT_EQ(t.usb_rescan_on_loss, r.rescan);
        EXPECT_EQ(t.usb_port_ecp, r.usb_ecp);
        EXPECT_EQ(t.usb_slots, r.slots);
        if (r.wifi_dir_tail) {
            // A null directory must end the test here, because ends_with passes it to strlen. The
            // rows after it are then not checked.
            ASSERT_NE(t.wifi_adapter_dir, nullptr);
            EXPECT_TRUE(ends_with(t.wifi_adapter_dir, r.wifi_dir_tail)) << t.wifi_adapter_dir;
        } else {
            EXPECT_EQ(t.wifi_adapter_dir, nullptr);
        }
    }
}

// The lookup without an argument must read g_product at each call: the two projects have different
// modes, so a result kept from 298 would fail for 311. g_product is shared by the whole test
// program, hence the restore at the end; EXPECT rather than ASSERT makes sure a mismatch still
// reaches it.
TEST(BoardTraits, ThisDeviceFollowsItsProductParameters) {
    uint32_t saved = g_product.hw_project;
    g_product.hw_project = 298;
    EXPECT_EQ(board_traits().board_mode, 0x403);
    g_product.hw_project = 311;
    EXPECT_EQ(board_traits().board_mode, 3);
    g_product.hw_project = saved;
}

} // namespace
