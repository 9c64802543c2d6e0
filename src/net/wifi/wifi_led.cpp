// The Wi-Fi LED: one board request per Wi-Fi state on the boards that have the LED.
#include "net/wifi/wifi.h"

#include "platform/board_io.h"
#include "platform/platform.h"
#include "product/product.h"

namespace {

int g_recorded = WIFI_SEARCHING;

struct LedPattern {
    uint32_t value, mask, blink;
};

constexpr LedPattern PATTERNS[8] = {
    {0x33333333, 0xFFFFFFFF, 1}, // searching
    {0, 1, 0},                   // disconnected
    {0xCC, 255, 1},              // ad hoc joined
    {1, 1, 0},                   // connected
    {0xAA, 255, 1},              // WPS running
    {0, 1, 0},                   // WPS overlap
    {0x80808080, 0xFFFFFFFF, 1}, // group owner or access point up
    {0x7F7F7F7F, 0xFFFFFFFF, 1}, // station joined
};

// The board's Wi-Fi LED signal; 0 on boards without one.
uint32_t wifi_led() {
    switch (g_product.hw_project) {
    case 297:
    case 298:
    case 302:
    case 314:
        return 8;
    case 304:
        return 4;
    default:
        return 0;
    }
}

} // namespace

int wifi_led_state(int state) {
    uint32_t led = wifi_led();
    if (!led) {
        g_recorded = state;
        return 0;
    }
    if (state < 0 || state > 7) return 0;
    const LedPattern& p = PATTERNS[state];
    BoardSignalRequest request{led, p.value, p.mask, p.blink, 200};
    g_recorded = state;
    if (g_board_fd < 0) return 0;
    devio_ioctl(g_board_fd, GPIO_SET_SIGNALS, &request);
    return 1;
}

int wifi_recorded_state() {
    return g_recorded;
}
