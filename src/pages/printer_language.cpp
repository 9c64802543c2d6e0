// The printer language a page for a port is written in.
#include "pages/pages.h"

#include <cstring>

#include "params/params.h"
#include "printing/ports/ports.h"

namespace {

bool names(const char* command_set, const char* word) {
    return str_find_nocase(command_set, word) >= 0;
}

// The language a command set names, tested in order; 0 when it names none of them.
int language_of_command_set(const PeripheralIO* p, const char* command_set) {
    if (names(command_set, "PostScript")) return PLANG_POSTSCRIPT;
    if (names(command_set, "DMI") || names(command_set, "DMW") || names(command_set, "DPL"))
        return PLANG_DATAMAX;
    if (names(command_set, "Z2") || names(command_set, "ZPL")) return PLANG_ZPL;
    if (names(command_set, "ESCPAGES-03")) return PLANG_ESCPAGE;
    if (p->brand == 5 && strstr(command_set, "E2")) return PLANG_EPL2;
    return PLANG_ASCII;
}

} // namespace

int printer_language_of_device(int port, int mode) {
    if (port < 0 || port >= PORT_COUNT) return PLANG_ASCII;
    PeripheralIO* p = port_active(port);
    if (p == port_placeholder()) return PLANG_ASCII;
    if (mode != PLANG_AUTO) return mode;
    return language_of_command_set(p, port_command_set(port));
}
