// The reset/function button: task "buttond" (lamp test, port LEDs) and its callback.
#include "kernel/kernel.h"
#include "io/net.h"
#include "params/params.h"
#include "printing/ports/ports.h"
#include "product/board_traits.h"
#include "runtime/daemon_events.h"
#include "runtime/system.h"
#include "platform/board_io.h"
#include "platform/platform.h"

namespace {

void lamp_step(uint32_t signals, uint32_t value) {
    if (value)
        gpio_set(signals, 1);
    else
        gpio_clear(signals);
    task_wait(0, 100);
}

void lamp_test(uint32_t board_signals) {
    const BoardTraits& board = board_traits();
    if (board.lamp_test_in_two_patterns) {
        for (uint32_t signals : {0x107u, 0x10007u}) {
            lamp_step(signals, 1);
            lamp_step(board_signals, 0);
        }
        return;
    }
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t signal = 1u << bit;
        if (!(board_signals & signal)) continue;
        if (bit == 1) signal |= board.lamp_bit1_companion;
        lamp_step(signal, 1);
        lamp_step(signal, 0);
    }
}

// A printer answered on the port: its active port object has the connected flag.
bool printer_connected(int port) {
    const PeripheralIO* active = port_active(port);
    return active && active != port_placeholder() && active->connected;
}

} // namespace

void button_task(intptr_t, intptr_t socket_word) {
    Socket* button = reinterpret_cast<Socket*>(socket_word);
    button->callback = button_event;
    button->callback_data = button;
    dispatcher_add_socket(net_dispatcher(), button);
    set_readfds(net_dispatcher(), button->fd);

    BoardSignalRequest board = {};
    if (g_board_fd >= 0) devio_ioctl(g_board_fd, GPIO_GET_SIGNALS, &board);
    gpio_clear(board.signals);
    lamp_test(board.signals);

    // The lamp test switched the port LEDs off: a connected printer's comes back on.
    for (uint32_t n = 0; n < g_product.printer_ports && n < 8; ++n)
        if (printer_connected(int(n))) port_led(int(n), 1);

    const BoardTraits& traits = board_traits();
    if (traits.signals_on_after_lamp_test) gpio_set(traits.signals_on_after_lamp_test, 1);
    if (traits.signals_off_after_lamp_test) gpio_set(traits.signals_off_after_lamp_test, 0);
    task_wait(EV_PORTS_STOP, 0); // nothing posts it: the button works through its callback
    task_exit();
}

void button_event(int fd, int, void*) {
    ++g_button_events;
    char event[32];
    ssize_t n = devio_read(fd, event, sizeof event);
    if (n == 0) {
        // The button device has gone (its end closed): stop watching it rather than wake on
        // the end of input for ever.
        clr_readfds(net_dispatcher(), fd);
        return;
    }
    if (n < 0) return;
    if (event[0] == '0') {
        event_fire(g_button_pressed, 0);
    } else if (event[0] == '1') {
        board_signals_all_on();
        system_shutdown(SHUTDOWN_FACTORY);
    }
}
