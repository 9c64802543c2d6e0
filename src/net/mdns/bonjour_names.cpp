// The responder's names (host, service types, instances with conflict suffixes) and the
// TXT data of each printer service.
#include "net/mdns/bonjour.h"
#include "net/mdns/mdns.h"

#include "params/params.h"
#include "product/product.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Turns the printer sources, the parameters and the host name into what the responder publishes:
// instance names, DNS names and TXT data. bonjour_fill_ports sets the port count that the loops
// use, so it has to come first; bonjour_counter_from_params recovers the conflict number from
// stored names, bonjour_names builds c->instance with it, and bonjour_instance_wire puts that into
// wire form. bonjour_rename raises the number and builds the names again. The order of the rows
// below matters, since code tests row numbers: 0, 2 and 3 choose the rp text, 1 uses the raw port
// and 4 is the web page.
DnsSdService g_dnssd_services[BONJOUR_SERVICES] = {
    {"_printer", 515, {}, {}}, {"_pdl-datastream", 9100, {}, {}},
    {"_ipp", 631, {}, {}},     {"_ipps", 443, {}, {}},
    {"_http", 80, {}, {}},
};

namespace {

constexpr int SUFFIX_CAP = 99;
constexpr int SAME_NAME_CUT = 55; // "_port" goes at this character at most

const char* text_or_empty(const char* s) {
    return s ? s : "";
}

const char* model_of(int port) {
    return bonjour_port_text(&BonjourPrinterSource::model, port);
}

const char* port_name_of(int port) {
    return bonjour_port_text(&BonjourPrinterSource::port_name, port);
}

const char* stored_name(int port) {
    return bonjour_port_text(&BonjourPrinterSource::stored_name, port);
}

const BonjourPrinterSource* source_with(auto BonjourPrinterSource::*slot) {
    return bonjour_printer_sources().first_with(slot);
}

bool contains_nocase(const char* text, const char* part) {
    size_t n = strlen(part);
    if (n == 0) return false;
    for (; *text; ++text)
        if (strncasecmp(text, part, n) == 0) return true;
    return false;
}

void put_string(uint8_t* out, size_t capacity, size_t* at, const char* text) {
    size_t len = strnlen(text, 255);
    // A string that does not fit is skipped whole, so the data stays well formed and a shorter one
    // may still follow. qtotal=1 takes 9 bytes: the length 8 and its text.
    if (*at + 1 + len > capacity) return;
    out[(*at)++] = static_cast<uint8_t>(len);
    memcpy(out + *at, text, len);
    *at += len;
}

void put_format(uint8_t* out, size_t capacity, size_t* at, const char* format, const char* a,
                const char* b = "") {
    char text[256];
    // Formats with one placeholder ignore b. The result is cut at 255 characters, which is the
    // most a length byte can tell.
    snprintf(text, sizeof text, format, a, b);
    put_string(out, capacity, at, text);
}

// The name built from the default name: "model@" when known, the default name, "_port".
void default_instance(BonjourContext* c, int port, char* out) {
    const char* model = model_of(port);
    int n = 0;
    if (*model) n = snprintf(out, BONJOUR_INSTANCE_SIZE, "%s@", model);
    n += snprintf(out + n, BONJOUR_INSTANCE_SIZE - n, "%s", c->host);
    // Ports need telling apart only when there are several. With model M1, host prn and port name
    // P2 the result is M1@prn_P2; with a single port it is M1@prn.
    if (c->ports > 1 && n < BONJOUR_INSTANCE_SIZE)
        snprintf(out + n, BONJOUR_INSTANCE_SIZE - n, "_%s", port_name_of(port));
}

void custom_instance(BonjourContext* c, int port, char* out) {
    const char* stored = stored_name(port);
    snprintf(out, BONJOUR_INSTANCE_SIZE, "%s", stored);
    for (int other = 0; other < c->ports; ++other) {
        if (other != port && strcasecmp(stored_name(other), stored) == 0) {
            size_t at = strlen(out);
            // The cut leaves 8 of a DNS label's 63 bytes for the underscore and the port name.
            if (at > SAME_NAME_CUT) at = SAME_NAME_CUT;
            snprintf(out + at, BONJOUR_INSTANCE_SIZE - at, "_%s", port_name_of(port));
            break;
        }
    }
    // A name that contains the host name is left without a number. An old number is removed first,
    // so Office (2) becomes Office (3) and not Office (2) (3).
    if (c->conflict_counter != 0 && !contains_nocase(out, c->host)) {
        bonjour_suffix_number(out, 1);
        // A number outside 2 to 99 starts again at 2, and the change stays in the context for the
        // ports built after this one.
        if (c->conflict_counter < 2 || c->conflict_counter > SUFFIX_CAP) c->conflict_counter = 2;
        size_t at = strlen(out);
        // The suffix always fits: the name gives way to it.
        if (at > BONJOUR_INSTANCE_SIZE - 8) at = BONJOUR_INSTANCE_SIZE - 8;
        if (at > MDNS_LABEL_MAX - 5) at = MDNS_LABEL_MAX - 5;
        snprintf(out + at, BONJOUR_INSTANCE_SIZE - at, " (%d)", c->conflict_counter);
    }
}

bool is_custom(const BonjourContext* c, int port) {
    const char* stored = stored_name(port);
    // Must agree with the test in bonjour_names: an empty stored name, or one that begins with the
    // host name, uses the default form, which carries no conflict number.
    return *stored && strncasecmp(stored, c->host, strlen(c->host)) != 0;
}

} // namespace

const char* bonjour_port_text(const char* (*BonjourPrinterSource::*slot)(int port), int port) {
    const BonjourPrinterSource* s = source_with(slot);
    return s ? text_or_empty((s->*slot)(port)) : "";
}

int dnssd_service_enabled(int port, int row) {
    // The web page is offered on port 0 even without a printer; the rest needs a known model.
    if (row == BONJOUR_HTTP_ROW && port == 0) return 1;
    return *model_of(port) ? 1 : 0;
}

// In Office (12), n is 11, digits becomes 2 and open is 7, so 12 is returned, and with cut set the
// text ends at index 6, where the space was. Without a suffix the result is -1; a number of three
// digits is not taken as one.
int bonjour_suffix_number(char* name, int cut) {
    // " (N)" or " (NN)" at the end.
    size_t n = strlen(name);
    if (n < 4 || name[n - 1] != ')') return -1;
    size_t digits = 0;
    while (digits < 2 && n >= 2 + digits &&
           isdigit(static_cast<unsigned char>(name[n - 2 - digits])))
        ++digits;
    // Keeps open at 1 or more, so that the character before the bracket exists.
    if (digits == 0 || n < digits + 3) return -1;
    size_t open = n - 2 - digits;
    if (name[open] != '(' || name[open - 1] != ' ') return -1;
    int number = atoi(name + open + 1);
    if (cut) name[open - 1] = 0;
    return number;
}

void bonjour_counter_from_params(BonjourContext* c) {
    int largest = 0;
    for (int p = 0; p < c->ports; ++p) {
        char copy[BONJOUR_INSTANCE_SIZE];
        snprintf(copy, sizeof copy, "%s", stored_name(p));
        int n = bonjour_suffix_number(copy, 0);
        if (n > largest) largest = n;
    }
    c->conflict_counter = largest;
}

int bonjour_names(BonjourContext* c, int port) {
    int built = 0;
    for (int p = 0; p < c->ports; ++p) {
        // BONJOUR_PORTS, one past the last possible port, stands for all ports.
        if (port != BONJOUR_PORTS && p != port) continue;
        const char* stored = stored_name(p);
        if (!*stored || strncasecmp(stored, c->host, strlen(c->host)) == 0)
            default_instance(c, p, c->instance[p]);
        else
            custom_instance(c, p, c->instance[p]);
        if (*model_of(p) || p == 0) built = 1;
    }
    return built;
}

int bonjour_rename(BonjourContext* c) {
    for (int p = 0; p < c->ports; ++p) {
        if (!is_custom(c, p)) continue;
        // The first conflict gives 2. The counter is shared by the ports, so a single step is
        // enough and the loop ends at the first custom name.
        c->conflict_counter = c->conflict_counter < 2 ? 2 : c->conflict_counter + 1;
        bonjour_names(c, BONJOUR_PORTS);
        return 1;
    }
    return 0;
}

int bonjour_txt(BonjourContext* c, uint8_t* out, size_t capacity, int row, int port) {
    const char* model = model_of(port);
    size_t at = 0;
    if (row == BONJOUR_HTTP_ROW || !*model) {
        // An empty TXT record is one zero-length string, not zero bytes.
        if (capacity > 0) out[at++] = 0;
        return static_cast<int>(at);
    }
    const char* maker = bonjour_port_text(&BonjourPrinterSource::manufacturer, port);
    const char* commands = bonjour_port_text(&BonjourPrinterSource::command_set, port);
    put_string(out, capacity, &at, "txtvers=1");
    put_string(out, capacity, &at, "qtotal=1");
    bool ps = contains_nocase(commands, "PostScript");
    bool pdf = contains_nocase(commands, "PDF");
    if (ps)
        put_format(out, capacity, &at,
                   "pdl=application/postscript,application/vnd.hp-PCL,application/vnd.hp-PCLXL%s",
                   pdf ? ",application/pdf" : "");
    else
        put_string(out, capacity, &at, pdf ? "pdl=application/pdf" : "pdl=raw");
    char number[12];
    snprintf(number, sizeof number, "%d", port + 1);
    if (row == 0) put_format(out, capacity, &at, "rp=lp%s", number);
    if (row == 2 || row == 3) put_format(out, capacity, &at, "rp=ipp/lp%s", number);
    put_format(out, capacity, &at, "ty=%s %s", maker, model);
    put_format(out, capacity, &at, "product=(%s)", model);
    put_format(out, capacity, &at, "usb_MFG=%s", maker);
    put_format(out, capacity, &at, "usb_MDL=%s", model);
    // Rows 0 to 3 give 10 to 40; clients prefer the lower number.
    snprintf(number, sizeof number, "%d", (row + 1) * 10);
    put_format(out, capacity, &at, "priority=%s", number);
    put_format(out, capacity, &at, "adminurl=http://%s.local.", c->host);
    if (g_params.sys_descr && *g_params.sys_descr)
        put_format(out, capacity, &at, "note=%s", g_params.sys_descr);
    put_string(out, capacity, &at, "Transparent=T");
    put_string(out, capacity, &at, "Binary=T");
    return static_cast<int>(at);
}

void bonjour_host_name(const BonjourContext* c, MdnsName* name) {
    const char* labels[] = {c->host, "local"};
    mdns_name_make(name, labels, 2);
}

void bonjour_service_name(int row, MdnsName* name) {
    const char* labels[] = {g_dnssd_services[row].label, "_tcp", "local"};
    mdns_name_make(name, labels, 3);
}

void bonjour_enumeration_name(MdnsName* name) {
    const char* labels[] = {"_services", "_dns-sd", "_udp", "local"};
    mdns_name_make(name, labels, 4);
}

int bonjour_type_offered(const BonjourContext* c, int row) {
    for (int port = 0; port < c->ports; ++port)
        if (dnssd_service_enabled(port, row)) return 1;
    return 0;
}

void bonjour_instance_wire(const BonjourContext* c, int row, int port, MdnsName* name) {
    const char* labels[] = {c->instance[port], g_dnssd_services[row].label, "_tcp", "local"};
    mdns_name_make(name, labels, 4);
}

void bonjour_fill_ports(BonjourContext* c) {
    const BonjourPrinterSource* counter = source_with(&BonjourPrinterSource::port_count);
    int ports = counter ? counter->port_count() : static_cast<int>(g_product.printer_ports);
    // Clamped to 1 to 8, the size of the per-port arrays: 0 becomes 1 and 12 becomes 8.
    c->ports = ports < 1 ? 1 : ports > BONJOUR_PORTS ? BONJOUR_PORTS : ports;
    const BonjourPrinterSource* raw_ports = source_with(&BonjourPrinterSource::raw_tcp_port);
    for (int p = 0; p < BONJOUR_PORTS; ++p) {
        uint16_t raw = raw_ports ? raw_ports->raw_tcp_port(p) : 0;
        c->raw_port[p] = raw ? raw : 9100;
    }
    const BonjourPrinterSource* web = source_with(&BonjourPrinterSource::http_port);
    uint16_t http = web ? web->http_port() : 0;
    g_dnssd_services[BONJOUR_HTTP_ROW].port = http ? http : 80;
    // The announced marks are left alone, since goodbyes are still owed for them.
    for (DnsSdService& row : g_dnssd_services)
        memset(row.pending, 0, sizeof row.pending);
}
