// Shared by the status and service pages: printing a page built in memory as one job on a
// logical printer, with the printer's settings adjusted for the page and put back after.
#pragma once
#include <cstddef>

// Size of the page buffer; a page that does not fit is not printed.
constexpr size_t PAGE_BUFFER_SIZE = 20480;

// Builds the page into buffer (size bytes) for the printer language; the length written.
using PageBuild = int (*)(char* buffer, size_t size, int language);

// First printer port whose active object is connected, -1 when none is.
int first_connected_port();

// Prints a page on logical printer `printer`, whose settings are adjusted for a page (no hex
// dump, no banner, the wrapping of the page's language: that of status page mode `mode` for
// printer port `port`) and put back afterwards, each unless it was set while the page
// printed. With bind_port the logical printer prints on `port` for the page. Nothing is
// printed while no printer port is connected. 1 when the page was handed to the port.
int page_job_print(int printer, int port, bool bind_port, int mode, PageBuild build);
