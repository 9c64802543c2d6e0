// The reset/function button: task "buttond" (lamp test, port LEDs) and its callback.
#include "kernel/kernel.h"
#include "io/net.h"
#include "params/params.h"
#include "app/hooks.h"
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
    uint32_t project = g_product.hw_project;
    if (project == 303 || project == 304) {
        for (uint32_t signals : {0x107u, 0x10007u}) {
            lamp_step(signals, 1);
            lamp_step(board_signals, 0);
        }
        return;
    }
    for (int bit = 0; bit < 32; ++bit) {
        uint32_t signal = 1u << bit;
        if (!(board_signals & signal)) continue;
        if (bit == 1 && (project == 297 || project == 302)) signal |= 0x8;
        lamp_step(signal, 1);
        lamp_step(signal, 0);
    }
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

    for (uint32_t n = 0; n < g_product.printer_ports && n < 8; ++n)
        if (g_hooks.port_connected && g_hooks.port_connected(int(n))) port_led(int(n), 1);

    uint32_t project = g_product.hw_project;
    if (project == 298 || project == 314) {
        gpio_set(2, 1);
        gpio_set(8, 0);
    } else if (project == 303 || project == 304) {
        gpio_set(8, 0);
    }
    task_wait(EV_PORTS_STOP, 0); // nothing posts it: the button works through its callback
    task_exit();
}

void button_event(int fd, int, void*) {
    ++g_button_events;
    char event[32];
    ssize_t n = devio_read(fd, event, sizeof event);
    if (n <= 0) return;
    if (event[0] == '0') {
        if (g_hooks.wps_push_button) g_hooks.wps_push_button();
        if (g_hooks.page_print_task) task_create(g_hooks.page_print_task, 2048, -1, 0, "SPg3");
    } else if (event[0] == '1') {
        board_signals_all_on();
        system_shutdown(SHUTDOWN_FACTORY);
    }
}
