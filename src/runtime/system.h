// Public interface of the system core's start-up, signals, board signals and shutdown.
#pragma once
#include <csignal>
#include <cstdint>
#include <cstdio>

// ---- Process-wide values set at start ------------------------------------------
struct DaemonOptions {
    const char* wired_if = "eth0";
    const char* wireless_if = "wlan0";
    int http_port = 1080; // shown in the usage text only
    int https_port = 443;
    const char* initial_ip = nullptr; // -I text
    bool usb_server = false;          // -U: start the USB device server
};

extern DaemonOptions g_options;
// The command line daemon_start was given (the options step parses it).
struct StartArguments {
    int argc = 0;
    char** argv = nullptr;
};
extern StartArguments g_start_arguments;
extern FILE* g_log_stream; // standard output unless -o names a file
extern volatile sig_atomic_t g_sigpipe_count;
extern volatile sig_atomic_t g_restart_requested; // set by SIGINT, served by the main loop
extern int g_button_present;
extern unsigned g_button_events;

// ---- Start-up ----------------------------------------------------------------
[[noreturn]] void daemon_main(int argc, char** argv); // daemon_start, then the main loop
void daemon_start(int argc, char** argv);             // every start-up step before the main loop
void options_parse(int argc, char** argv, const char** address_out);
// The -I address as four bytes; false without one or when it is not "%u.%u.%u.%u" (0 to 255).
bool options_initial_address(uint8_t address[4]);
int counter_file_read(const char* path, int* value);
int counter_file_write(const char* path, int value);
int counter_next(int value); // value + 1, staying at INT_MAX once there
int key_file_secure(const char* path);
// True unless the device's key and certificate, or a certificate request, exist (each file
// found is made private to the owner).
bool certificates_missing();
void main_loop_pass(); // one pass of the main loop (tests drive it directly)

// ---- Signals -----------------------------------------------------------------
void signals_install();
void signal_handler(int sig);
void crash_dump(int sig, siginfo_t* info, void* context);

// ---- Board signals -------------------------------------------------------------
void board_mode_set(uint32_t hw_project); // the board mode of that project's board
void gpio_set(uint32_t mask, uint32_t value);
void gpio_clear(uint32_t mask);
void port_led(int port, uint32_t value);
void board_signals_all_on();

// ---- Button ------------------------------------------------------------------
void button_task(intptr_t unused, intptr_t socket);
void button_event(int fd, int readable, void* socket);

// ---- Shutdown ----------------------------------------------------------------
enum ShutdownMode {
    SHUTDOWN_FIRMWARE = 0,
    SHUTDOWN_RESTART = 2,
    SHUTDOWN_FACTORY = 3,
    SHUTDOWN_NONE = 4
};
void system_shutdown(int mode);
// 1 when this start follows a restart in the same power cycle ("/var/warmstart" was there at
// the start), else 0; the first call prints "iswarmStart" or "iscoldStart".
int is_warm_start();
bool shutdown_pending();
