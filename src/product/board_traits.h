// What each board model has and does differently, looked up by the product's project number:
// the one place that knows project numbers (the edition flags apart).
#pragma once
#include <cstdint>

#include "product/product.h"

// Which USB hub topology places the USB printers in port slots.
enum class UsbSlotMap : uint8_t {
    None,           // no map: the board cannot place USB printers
    First,          // the first map
    ByHardwareMajor // the first map up to hardware major version 2, the second one after it
};

struct BoardTraits {
    uint32_t project = 0;
    // Board mode written at start: 0x403 on the boards that drive a USB-to-parallel cable.
    int32_t board_mode = 3;
    // Stop state -1 is announced when the shutdown begins.
    bool stop_state_at_start = true;
    // Stop state 2 is announced just before the process ends.
    bool stop_state_at_end = false;
    // Signal 1 goes on at the end of start-up.
    bool ready_signal_at_start = false;
    // The lamp test lights two fixed patterns (0x107, 0x10007) instead of one signal at a time.
    bool lamp_test_in_two_patterns = false;
    // Signal lit together with signal bit 1 during the lamp test (0: none).
    uint32_t lamp_bit1_companion = 0;
    // Signals switched on, then off, once the button task's lamp test is over.
    uint32_t signals_on_after_lamp_test = 0;
    uint32_t signals_off_after_lamp_test = 0;
    // Each printer port has an LED (signal bits 8(n+1) and 8(n+1)+1).
    bool has_port_leds = false;
    // Three network LEDs (wired 2, wireless 4, 1): activity lights all three; else only LED 1.
    bool three_network_leds = false;
    // Signals cleared before the link LED is set.
    uint32_t link_led_clear = 1;
    // The printer hangs on a USB-to-parallel cable.
    bool printer_on_usb_parallel_cable = false;
    // The USB buses are scanned again as soon as a printer is lost.
    bool usb_rescan_on_loss = false;
    // Parameter "_ecp" of the first printer port is shown and on with a USB printer port.
    bool usb_port_ecp = false;
    UsbSlotMap usb_slots = UsbSlotMap::None;
    // Sysfs directory of the USB Wi-Fi adapter in the board's first USB port; nullptr: none.
    const char* wifi_adapter_dir = nullptr;
};

namespace board_traits_detail {

constexpr const char* kWifiUsb2 =
    "/sys/devices/platform/soc/d0000000.internal-regs/d0058000.usb_dr/usb2/2-1";
constexpr const char* kWifiUsb1 =
    "/sys/devices/platform/soc/d0000000.internal-regs/d005e000.usb/usb1/1-1";

// One row per known board; a project not listed gets the defaults.
inline constexpr BoardTraits kBoards[] = {
    {.project = 283, .stop_state_at_end = true},
    {.project = 284, .stop_state_at_end = true},
    {.project = 297,
     .stop_state_at_end = true,
     .lamp_bit1_companion = 0x8,
     .three_network_leds = true,
     .link_led_clear = 7,
     .usb_rescan_on_loss = true,
     .usb_slots = UsbSlotMap::First,
     .wifi_adapter_dir = kWifiUsb2},
    {.project = 298,
     .board_mode = 0x403,
     .stop_state_at_start = false,
     .stop_state_at_end = true,
     .ready_signal_at_start = true,
     .signals_on_after_lamp_test = 0x2,
     .signals_off_after_lamp_test = 0x8,
     .printer_on_usb_parallel_cable = true,
     .usb_slots = UsbSlotMap::First,
     .wifi_adapter_dir = kWifiUsb2},
    {.project = 302,
     .stop_state_at_end = true,
     .lamp_bit1_companion = 0x8,
     .three_network_leds = true,
     .link_led_clear = 7,
     .usb_rescan_on_loss = true,
     .usb_slots = UsbSlotMap::First,
     .wifi_adapter_dir = kWifiUsb2},
    {.project = 303,
     .lamp_test_in_two_patterns = true,
     .signals_off_after_lamp_test = 0x8,
     .has_port_leds = true,
     .three_network_leds = true,
     .link_led_clear = 7,
     .usb_slots = UsbSlotMap::ByHardwareMajor},
    {.project = 304,
     .stop_state_at_end = true,
     .lamp_test_in_two_patterns = true,
     .signals_off_after_lamp_test = 0x8,
     .has_port_leds = true,
     .three_network_leds = true,
     .link_led_clear = 15,
     .usb_slots = UsbSlotMap::ByHardwareMajor,
     .wifi_adapter_dir = kWifiUsb1},
    {.project = 306, .stop_state_at_end = true},
    {.project = 311, .usb_slots = UsbSlotMap::First},
    {.project = 314,
     .board_mode = 0x403,
     .stop_state_at_start = false,
     .stop_state_at_end = true,
     .ready_signal_at_start = true,
     .signals_on_after_lamp_test = 0x2,
     .signals_off_after_lamp_test = 0x8,
     .printer_on_usb_parallel_cable = true,
     .usb_port_ecp = true,
     .usb_slots = UsbSlotMap::First},
    {.project = 315, .usb_slots = UsbSlotMap::ByHardwareMajor},
    {.project = 320, .usb_slots = UsbSlotMap::First},
};

inline constexpr BoardTraits kUnknownBoard = {};

} // namespace board_traits_detail

// The traits of a project number (the defaults for an unknown one).
constexpr const BoardTraits& board_traits_for(uint32_t project) {
    for (const BoardTraits& board : board_traits_detail::kBoards)
        if (board.project == project) return board;
    return board_traits_detail::kUnknownBoard;
}

// The traits of this device (g_product.hw_project).
inline const BoardTraits& board_traits() {
    return board_traits_for(g_product.hw_project);
}
