// Pages about the printers: the printer status information (HTML) and the status and service
// pages printed as jobs on a printer port, with the task that prints them.
#pragma once
#include <cstddef>
#include <cstdint>

// "<HR><H3>Printer status information </H3>..." for every printer port; the length written.
int printer_status_page(char* buffer, size_t size);
// Prints the status page as a job on printer port i (-1: the first connected port).
void statuspage(int i);
// Prints the service page sections as a job on printer port i (-1: port 0).
void servicepage(int i);
// Task body of "SPg3", "SPg5" and "ZSPage": port index or -1, page type (1 service page).
void page_print_task(intptr_t port, intptr_t page_type);
