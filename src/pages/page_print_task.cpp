// Task body that prints the status or service page on a printer port.
#include "pages/pages.h"
#include "params/params.h"
#include "pages/printer_pages.h"
#include "printing/ports/ports.h"

namespace {

constexpr intptr_t PAGE_TYPE_SERVICE = 1;

bool label_language(int language) {
    return language == PLANG_DATAMAX || language == PLANG_ZPL || language == PLANG_EPL2;
}

// Halvern printers: a printer that speaks no label language of its own and is no receipt
// printer gets the page in both label languages.
void halvern_status_pages(int i) {
    int port = i < 0 ? 0 : i;
    const uint8_t saved = g_params.sp_mode;
    int language = printer_language_of_device(port);
    g_params.sp_mode = static_cast<uint8_t>(language);
    if (label_language(language)) {
        statuspage(i);
    } else if (str_find_nocase(port_command_set(port), "ESC/POS") < 0) {
        g_params.sp_mode = PLANG_DATAMAX;
        statuspage(i);
        g_params.sp_mode = PLANG_ZPL;
        statuspage(i);
    } else {
        statuspage(i);
    }
    g_params.sp_mode = saved;
}

} // namespace

void page_print_task(intptr_t port, intptr_t page_type) {
    int i = port < 0 ? -1 : static_cast<int>(port);
    if (page_type == PAGE_TYPE_SERVICE) {
        servicepage(i);
        return;
    }
    if (g_edition.byte[EDITION_HALVERN])
        halvern_status_pages(i);
    else
        statuspage(i);
}
