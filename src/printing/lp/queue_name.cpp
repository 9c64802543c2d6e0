// Queue names that select a logical printer, and the escape-coded texts of the wrapping
// parameters.
#include <cstring>

#include "params/params.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"

namespace {

// First logical printer bound to the printer port, or -1.
int first_printer_on(int port) {
    for (int k = 0; k < 8; ++k)
        if (g_params.lp[k].prt_port == port) return k;
    return -1;
}

int redirect() {
    if (!g_params.lp_redirect) return -1;
    if (ports_count() <= 1) return 0;
    int k = first_printer_on(0);
    return k < 0 ? 0 : k;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

int port_index_by_name(const char* name) {
    if (!name) return -1;
    size_t len = strlen(name);
    if (len == 3 && strncmp(name, "lp", 2) == 0 && name[2] >= '1' && name[2] <= '8')
        return name[2] - '1';
    if (ports_count() > 1 && len == 4) {
        int port = -1;
        if (strncmp(name, "LPT", 3) == 0 && name[3] >= '1' && name[3] <= '3') port = name[3] - '1';
        if (strncmp(name, "COM", 3) == 0 && name[3] == '1') port = 3;
        if (port >= 0) {
            int k = first_printer_on(port);
            return k >= 0 ? k : (g_params.lp_redirect ? 0 : -1);
        }
    }
    return redirect();
}

size_t decode_escapes(uint8_t* destination, const char* text, size_t capacity) {
    size_t n = 0;
    if (!text) return 0;
    for (const char* p = text; *p && n < capacity; ++p) {
        // Only a backslash with three decimal digits is a code; any other stands for itself.
        if (p[0] == '\\' && is_digit(p[1]) && is_digit(p[2]) && is_digit(p[3])) {
            int value = (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
            destination[n++] = static_cast<uint8_t>(value);
            p += 3;
            continue;
        }
        destination[n++] = static_cast<uint8_t>(*p);
    }
    return n;
}
