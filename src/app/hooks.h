// Entry points of later subsystems into start-up, the main loop and the shutdown.
// The daemon's composition root (main.cpp) fills them; an empty hook is skipped.
#pragma once
#include <cstdint>

struct SystemHooks {
    // Start-up
    void (*certgenerator)(intptr_t, intptr_t) = nullptr;        // task entry "certgenerator"
    void (*ip_set_initial)(const uint8_t address[4]) = nullptr; // -I: set, store, printer panel
    void (*ports_init)() = nullptr;              // job table, ports, network bring-up
    void (*snmpd)(intptr_t, intptr_t) = nullptr; // task entry "snmpd"
    void (*wps_push_button)() = nullptr;         // short press while Wi-Fi with WPS is active
    void (*page_print_task)(intptr_t, intptr_t) = nullptr; // task entry "SPg3": status page
    int (*port_connected)(int port) = nullptr;             // a printer answered on port n

    // Main loop
    void (*ports_status_poll)() = nullptr;
};

extern SystemHooks g_hooks;
