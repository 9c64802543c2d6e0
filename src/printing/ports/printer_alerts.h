// The alerts and counters that a printer keeps in tables of its own (ZELO printers tell them on
// their trap channel), handed on to the subsystems that follow them: each follower says which
// alerts and counters it wants the printer to report and takes every report that comes.
#pragma once
#include <cstdint>

#include "kernel/kernel.h"

constexpr int PRINTER_ALERT_CODES = 64; // alert codes 0 to 63
constexpr int PRINTER_COUNTERS = 4;     // counters 0 to 3

// An alert of a port's printer as it now stands.
struct PrinterAlertReport {
    int port = 0;
    int code = 0;
    bool present = false;
    const char* text = "";    // the alert's description
    const char* subject = ""; // the printer's own subject text for it, "" for none
    // The descriptions of the port's alerts that are present now, by code; null for the codes
    // not in use or not present.
    const char* present_texts[PRINTER_ALERT_CODES] = {};
};

// A counter of a port's printer with its new value.
struct PrinterCounterReport {
    int port = 0;
    int index = 0;
    uint32_t value = 0;
    const char* name = "";
    const char* unit = "";
    const char* subject = ""; // the printer's own subject text for it, "" for none
};

// One follower, kept by the caller for the process's life; a null member wants or takes
// nothing.
struct PrinterAlertFollower : Node {
    bool (*wants_alert)(int port, int code) = nullptr;
    bool (*wants_counter)(int port, int index) = nullptr;
    void (*alert)(const PrinterAlertReport& report) = nullptr;
    void (*counter)(const PrinterCounterReport& report) = nullptr;
};
// Adds a follower; false when already added.
bool printer_alert_follower_add(PrinterAlertFollower* follower);
// Forgets every follower (tests).
void printer_alert_followers_clear();

// Whether a follower wants alert `code` / counter `index` of the port reported (none: false).
bool printer_alert_wanted(int port, int code);
bool printer_counter_wanted(int port, int index);
// Hands a report to every follower, in the order added.
void printer_alert_report(const PrinterAlertReport& report);
void printer_counter_report(const PrinterCounterReport& report);
