// Board mode, board signals and port LEDs through the board device.
#include "runtime/system.h"
#include "product/board_traits.h"
#include "platform/board_io.h"
#include "platform/platform.h"

static void signal_request(uint32_t signals, uint32_t pattern, uint32_t pattern_mask) {
    if (g_board_fd < 0) return;
    BoardSignalRequest req = {signals, pattern, pattern_mask, 0, 0};
    devio_ioctl(g_board_fd, GPIO_SET_SIGNALS, &req);
}

void board_mode_set(uint32_t hw_project) {
    if (g_board_fd < 0) return;
    int32_t mode = board_traits_for(hw_project).board_mode;
    devio_ioctl(g_board_fd, GPIO_SET_BOARD_MODE, &mode);
}

void gpio_set(uint32_t mask, uint32_t value) {
    signal_request(mask, value, 1);
}

void gpio_clear(uint32_t mask) {
    signal_request(mask, 0, 1);
}

void board_signals_all_on() {
    signal_request(0xFFFFFFFF, 1, 1);
}

// The LED of printer port n uses the two signal bits 8(n+1) and 8(n+1)+1 (two board models).
void port_led(int port, uint32_t value) {
    if (!board_traits().has_port_leds) return;
    if (port < 0 || port > 2) return; // bits beyond 31 do not exist
    int shift = 8 * (port + 1);
    gpio_clear(3u << shift);
    if (value != 0) signal_request(value << shift, 1, 1);
}
