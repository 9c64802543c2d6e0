// The eight IPP printers: their URIs by request version, state and state reason from the
// printer port's status word, and the target printer or job named by a URI.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "io/tls_session.h"
#include "io/dispatcher.h"
#include "params/params.h"
#include "printing/ipp/ipp.h"
#include "printing/lp/lp.h"
#include "printing/ports/ports.h"
#include "product/product.h"

namespace {

// Printer status word bits.
constexpr uint16_t STATUS_PAPER_JAM = 0x1;
constexpr uint16_t STATUS_PAPER_EMPTY = 0x2;
constexpr uint16_t STATUS_TONER_LOW = 0x4;
constexpr uint16_t STATUS_COVER_OPEN = 0x8;
constexpr uint16_t STATUS_TONER_EMPTY = 0x10;
constexpr uint16_t STATUS_NO_SELECT = 0x200;

// The state uses the IPP printer-state numbers: 3 idle, 4 processing, 5 stopped. The reason is a
// KW_ keyword id.
struct Condition {
    int state;
    int reason;
};

// The tests run in rising priority, and a later match replaces an earlier one. Word 0x0A, paper
// empty with cover open, first becomes {5, KW_MEDIA_EMPTY_ERROR} and ends as {5,
// KW_COVER_OPEN_ERROR}. Moving a test changes which reason clients see.
Condition condition(int printer, uint16_t word) {
    Condition c{3, KW_NONE};
    if (word != 0) {
        c = {5, KW_OTHER};
        if (word & (STATUS_PAPER_JAM | STATUS_PAPER_EMPTY)) c.reason = KW_MEDIA_EMPTY_ERROR;
        if (word & STATUS_TONER_LOW) c = {3, KW_TONER_LOW_WARNING};
        if (word & STATUS_TONER_EMPTY) c = {5, KW_TONER_EMPTY_ERROR};
        if (word & STATUS_COVER_OPEN) c = {5, KW_COVER_OPEN_ERROR};
        bool paused_model = g_product.hw_project == 298 || g_product.hw_project == 314;
        // Compares the whole word, not the bit, so any further bit beside 0x200 keeps KW_OTHER.
        if (c.reason == KW_OTHER && word == STATUS_NO_SELECT && paused_model)
            c.reason = KW_PAUSED_ERROR;
    }
    // Only an idle printer turns to processing; a stopped one stays at 5 even while its port is
    // busy.
    if (c.state == 3 && !port_idle(printer)) c.state = 4;
    return c;
}

Condition condition(int printer) {
    return condition(printer, port_status_word(g_params.lp[printer].prt_port));
}

} // namespace

// Takes the word from the caller, so state and reason come from one reading. ipp_printer_state and
// ipp_printer_reason each read the port anew and can differ when the word changes between them.
void ipp_printer_condition(int printer, uint16_t word, int* state, int* reason) {
    Condition c = condition(printer, word);
    *state = c.state;
    *reason = c.reason;
}

// The name lives in a static buffer until the next call. A port without a model gives "lp1" for
// printer 0.
const char* ipp_printer_model(int printer) {
    static char name[64];
    const char* model = port_model(g_params.lp[printer].prt_port);
    if (model && model[0])
        snprintf(name, sizeof name, "%s", model);
    else
        snprintf(name, sizeof name, "lp%d", printer + 1);
    return name;
}

// The result is a static buffer that the next call overwrites, so callers keep a copy. A secure
// request wins over the version; otherwise 0x0100 gets http with port 631, 0x0101 gets ipp without
// a port, and 0x0200 gets ipp with port 631.
const char* ipp_printer_uri(int printer, int version, int secure) {
    static char uri[64];
    // The address the device answers on now (a stored new one takes effect at the next start).
    uint32_t own = net_local_ipv4();
    const auto* a = reinterpret_cast<const uint8_t*>(&own);
    int n = printer + 1;
    // Every version names the printer by its own path, so job and printer URIs match.
    if (secure)
        snprintf(uri, sizeof uri, "ipps://%d.%d.%d.%d:631/ipp/lp%d", a[0], a[1], a[2], a[3], n);
    else if (version < 0x0101)
        snprintf(uri, sizeof uri, "http://%d.%d.%d.%d:631/ipp/lp%d", a[0], a[1], a[2], a[3], n);
    else if (version < 0x0200)
        snprintf(uri, sizeof uri, "ipp://%d.%d.%d.%d/ipp/lp%d", a[0], a[1], a[2], a[3], n);
    else
        snprintf(uri, sizeof uri, "ipp://%d.%d.%d.%d:631/ipp/lp%d", a[0], a[1], a[2], a[3], n);
    return uri;
}

int ipp_printer_state(int printer) {
    return condition(printer).state;
}

int ipp_printer_reason(int printer) {
    return condition(printer).reason;
}

// Seconds of the tick clock, the base of the jobs' times too; never 0, as clients expect.
uint32_t ipp_up_time() {
    // In the first second after the start the division gives 0, which is answered as 1.
    auto seconds = static_cast<uint32_t>(clock_ticks() / TICKS_PER_SECOND);
    return seconds > 0 ? seconds : 1;
}

// Returns the printer counted from 0, or -1. "/LP3/" gives 2, and "/lp3/job7" gives -1 because of
// what follows the digit.
int ipp_printer_of_path(const char* rest) {
    if (rest[0] == '\0' || strcmp(rest, "/") == 0 || strcasecmp(rest, "/print") == 0) return 0;
    if (strncasecmp(rest, "/lp", 3) != 0) return -1;
    char digit = rest[3];
    if (digit < '1' || digit > '8') return -1;
    if (rest[4] != '\0' && strcmp(rest + 4, "/") != 0) return -1; // a job or another path
    return digit - '1';
}

// "/ipp/lp2/job15" gives printer 1 and id 15. The outputs are written only on success.
bool ipp_parse_job_path(const char* text, int* printer, uint32_t* id) {
    const char* p = strcasestr(text, "ipp/lp");
    if (!p) return false;
    char digit = p[6];
    if (digit < '1' || digit > '8' || strncasecmp(p + 7, "/job", 4) != 0) return false;
    const char* number = p + 11;
    // strtoul would also accept leading blanks and a sign, so a digit is required first.
    if (*number < '0' || *number > '9') return false;
    char* end = nullptr;
    unsigned long v = strtoul(number, &end, 10);
    if (*end != '\0' || v == 0 || v > 0xFFFFFFFFul) return false;
    *printer = digit - '1';
    *id = static_cast<uint32_t>(v);
    return true;
}

// The first two formats are accepted for every printer; the others need their word somewhere in
// the port's command set, in any letter case. A port without a command set takes only the first
// two.
bool ipp_format_supported(int printer, int keyword) {
    const char* commands = port_command_set(g_params.lp[printer].prt_port);
    auto has = [commands](const char* word) { return commands && strcasestr(commands, word); };
    switch (keyword) {
    case KW_TEXT_PLAIN:
    case KW_APPLICATION_OCTET_STREAM:
        return true;
    case KW_APPLICATION_POSTSCRIPT:
        return has("POSTSCRIPT");
    case KW_APPLICATION_PDF:
        return has("PDF");
    case KW_APPLICATION_PCL:
        return has("PCL");
    case KW_APPLICATION_PCLXL:
        return has("PCLXL");
    default:
        return false;
    }
}
