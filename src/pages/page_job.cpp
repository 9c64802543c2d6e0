// Printing a page built in memory as one job on a logical printer.
#include "pages/page_job.h"

#include <cstdlib>

#include "pages/pages.h"
#include "params/params.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"

namespace {

constexpr int64_t PAGE_PRINT_TIMEOUT = 500;

// The logical printer's settings as the page found them.
struct SavedSettings {
    LpParams params;
    uint8_t page_flags;
};

// One wrapping by the printer's language: its page framing, else plain text with CR LF.
void set_page_wrapping(LpParams& lp, int printer, int language) {
    uint8_t flags = 0;
    switch (language) {
    case PLANG_POSTSCRIPT:
        lp.ascii_ps = 1;
        break;
    case PLANG_DATAMAX:
        flags = LP_PAGE_DATAMAX;
        break;
    case PLANG_ZPL:
        flags = LP_PAGE_ZPL;
        break;
    case PLANG_ESCPAGE:
        flags = LP_PAGE_EPSON;
        break;
    case PLANG_EPL2:
        flags = LP_PAGE_EPL;
        break;
    default:
        lp.crlf = 1;
        break;
    }
    lp_set_page_flags(printer, flags);
}

int print_built_page(int printer, int language, PageBuild build) {
    char* page = static_cast<char*>(malloc(PAGE_BUFFER_SIZE));
    if (!page) return 0;
    int length = build(page, PAGE_BUFFER_SIZE, language);
    int taken = 0;
    if (length > 0 && size_t(length) < PAGE_BUFFER_SIZE)
        taken = port_print_text(printer, page, size_t(length), PAGE_PRINT_TIMEOUT);
    free(page);
    return taken;
}

} // namespace

int first_connected_port() {
    for (int i = 0; i < ports_count(); ++i)
        if (port_active(i)->connected) return i;
    return -1;
}

int page_job_print(int printer, int port, bool bind_port, PageBuild build) {
    if (printer < 0 || printer >= CLAIM_COUNT || first_connected_port() < 0) return 0;
    LpParams& lp = g_params.lp[printer];
    const SavedSettings saved{lp, lp_page_flags(printer)};
    lp.hexdump = 0;
    lp.banner = 0;
    if (bind_port) lp.prt_port = static_cast<uint8_t>(port);
    int language = printer_language_of_device(port);
    set_page_wrapping(lp, printer, language);

    int printed = 0;
    if (port_open(printer, 0, -1) >= 0) {
        printed = print_built_page(printer, language, build);
        port_close(printer, 0);
    }
    g_params.lp[printer] = saved.params;
    lp_set_page_flags(printer, saved.page_flags);
    return printed;
}
