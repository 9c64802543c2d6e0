// Requests of the board's I/O driver "/dev/gpio" and the button driver "/dev/button%d".
#pragma once
#include <cstdint>
#include <sys/ioctl.h>

// Five 32-bit words: the board's signal and LED request.
struct BoardSignalRequest {
    uint32_t signals;      // bit mask of signals
    uint32_t pattern;      // bit pattern of the value to show
    uint32_t pattern_mask; // 1 steady, 255 / 0xFFFFFFFF blinking
    uint32_t repeat;       // 1 cycles the pattern
    uint32_t step_time;
};
static_assert(sizeof(BoardSignalRequest) == 20);

// Button configuration record: five 32-bit words; words 2 and 3 are the hold times.
struct ButtonConfig {
    int32_t word[5];
};
static_assert(sizeof(ButtonConfig) == 20);

constexpr unsigned GPIO_IOC_MAGIC = 0x0A;
constexpr unsigned long GPIO_GET_CLOCK = _IOR(GPIO_IOC_MAGIC, 0xCB, int64_t);
constexpr unsigned long GPIO_SET_BOARD_MODE = _IOW(GPIO_IOC_MAGIC, 0xC2, int32_t);
constexpr unsigned long GPIO_SET_STOP_STATE = _IOW(GPIO_IOC_MAGIC, 0xC3, int32_t);
constexpr unsigned long GPIO_NET_ACTIVITY = _IOW(GPIO_IOC_MAGIC, 0xC8, int32_t);
constexpr unsigned long GPIO_SET_SIGNALS = _IOW(GPIO_IOC_MAGIC, 0xCA, BoardSignalRequest);
constexpr unsigned long GPIO_GET_SIGNALS = _IOR(GPIO_IOC_MAGIC, 0xC9, BoardSignalRequest);
constexpr unsigned long GPIO_SERIAL_SWITCH_PROBE = _IOR(GPIO_IOC_MAGIC, 0xB7, int32_t);
constexpr unsigned long GPIO_SERIAL_SWITCH_SET = _IOW(GPIO_IOC_MAGIC, 0xBB, int32_t);

constexpr unsigned BUTTON_IOC_MAGIC = 0x5C;
constexpr unsigned long BUTTON_GET_CONFIG = _IOR(BUTTON_IOC_MAGIC, 0x00, ButtonConfig);
constexpr unsigned long BUTTON_SET_CONFIG = _IOW(BUTTON_IOC_MAGIC, 0x01, ButtonConfig);

static_assert(GPIO_GET_CLOCK == 0x80080ACB);
static_assert(GPIO_SET_BOARD_MODE == 0x40040AC2);
static_assert(GPIO_SET_STOP_STATE == 0x40040AC3);
static_assert(GPIO_NET_ACTIVITY == 0x40040AC8);
static_assert(GPIO_SET_SIGNALS == 0x40140ACA);
static_assert(GPIO_GET_SIGNALS == 0x80140AC9);
static_assert(GPIO_SERIAL_SWITCH_PROBE == 0x80040AB7);
static_assert(GPIO_SERIAL_SWITCH_SET == 0x40040ABB);
static_assert(BUTTON_GET_CONFIG == 0x80145C00);
static_assert(BUTTON_SET_CONFIG == 0x40145C01);

// The board device descriptor opened by main (-1 while not open).
extern int g_board_fd;

// The board clock in 10 ms ticks (GPIO_GET_CLOCK on fd): 0, or -1 with errno. On a simulated
// board the simulator's shared clock page answers without a round trip while the open is alive
// and the device serves its requests; otherwise the device is asked.
int board_clock_read(int fd, int64_t* ticks);
// A count that moves whenever a simulated board clock is changed by hand, taken from the clock
// page without a system call: a reading taken before it moved is out of date. 0 on a real
// board, whose clock only runs.
uint32_t board_clock_changes();
// A descriptor that turns readable when a simulated board clock is changed by hand (set,
// advanced, frozen or let run), so that a sleep until the next deadline ends at once; -1 on a
// board without one. Read it empty with board_clock_wake_take after every wake-up.
int board_clock_wake_open();
void board_clock_wake_take(int fd);
