// Task "Bonjour": the mDNS/DNS-SD responder that announces the device's host name and, per
// printer port with a known printer, the printer services; with its status block.
#pragma once
#include <cstddef>
#include <cstdint>

#include "kernel/registry.h"

// What the responder needs to know of the printer ports and their settings: the app adds the
// entry. The first entry that has a slot answers; with none the responder knows the product's
// number of ports, no printer on them, the usual service ports and no stored instance names.
struct BonjourPrinterSource : Node {
    int (*port_count)() = nullptr;
    const char* (*model)(int port) = nullptr; // "" while unknown
    const char* (*manufacturer)(int port) = nullptr;
    const char* (*command_set)(int port) = nullptr;
    const char* (*port_name)(int port) = nullptr;
    uint16_t (*raw_tcp_port)(int port) = nullptr; // raw TCP printing port of a printer port, 0 none
    uint16_t (*http_port)() = nullptr;            // the web server's port, 0 none
    // The port's stored DNS-SD instance name ("" or null: none), and its store.
    const char* (*stored_name)(int port) = nullptr;
    void (*store_name)(int port, const char* name) = nullptr;
};
Registry<BonjourPrinterSource>& bonjour_printer_sources();

// Starts task "Bonjour" when `bonjour` is on; a running one probes and announces again (the
// address changed).
void bonjour_start();
// bonjour_start once a responder that is ending has gone (given at most 2.5 s); from a task.
void bonjour_restart();
void bonjour_task(intptr_t, intptr_t);
// Sends the goodbye records (TTL 0) of every announced service; at the stop.
void bonjour_goodbye();
// True while the responder runs; a port's instance name ("" when none).
bool bonjour_present();
const char* bonjour_instance_name(int port);
// The Bonjour block of the status pages (mode 2 HTML, 1 nothing, else text); its length.
int bonjour_status_page(char* buffer, size_t capacity, int mode);
