// Printing a page built in memory as one job on a logical printer.
#include "pages/page_job.h"

#include <cstdlib>

#include "pages/pages.h"
#include "params/params.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"

namespace {

constexpr int64_t PAGE_PRINT_TIMEOUT = 500;

// The settings of a logical printer that a page changes. Only these are kept and put back:
// the record's texts belong to the parameter store, which may replace them while the page prints.
struct PageSettings {
    uint8_t prt_port;
    uint8_t crlf;
    uint8_t banner;
    uint8_t ascii_ps;
    uint8_t hexdump;

    static PageSettings of(const LpParams& lp) {
        return {lp.prt_port, lp.crlf, lp.banner, lp.ascii_ps, lp.hexdump};
    }
};

// Puts back a setting that still holds the page's value; one set meanwhile stays as set.
void put_back(uint8_t& field, uint8_t page_value, uint8_t saved) {
    if (field == page_value) field = saved;
}

void restore(LpParams& lp, const PageSettings& page, const PageSettings& saved) {
    put_back(lp.prt_port, page.prt_port, saved.prt_port);
    put_back(lp.crlf, page.crlf, saved.crlf);
    put_back(lp.banner, page.banner, saved.banner);
    put_back(lp.ascii_ps, page.ascii_ps, saved.ascii_ps);
    put_back(lp.hexdump, page.hexdump, saved.hexdump);
}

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

int page_job_print(int printer, int port, bool bind_port, int mode, PageBuild build) {
    if (printer < 0 || printer >= CLAIM_COUNT || first_connected_port() < 0) return 0;
    LpParams& lp = g_params.lp[printer];
    const PageSettings saved = PageSettings::of(lp);
    const uint8_t saved_flags = lp_page_flags(printer);
    lp.hexdump = 0;
    lp.banner = 0;
    if (bind_port) lp.prt_port = static_cast<uint8_t>(port);
    int language = printer_language_of_device(port, mode);
    set_page_wrapping(lp, printer, language);
    const PageSettings page = PageSettings::of(lp);

    int printed = 0;
    if (port_open(printer, 0, -1) >= 0) {
        printed = print_built_page(printer, language, build);
        port_close(printer, 0);
    }
    restore(lp, page, saved);
    lp_set_page_flags(printer, saved_flags);
    return printed;
}
