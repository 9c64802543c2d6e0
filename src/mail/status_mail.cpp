// The printer status mail per recipient and mask, at most one mail per port and interval.
#include "mail/status_mail.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text_out.h"
#include "codecs/ber.h"
#include "mail/mail.h"
#include "mail/mail_text.h"
#include "net/time/time_base.h"
#include "params/params.h"
#include "printing/lp/lp.h"
#include "printing/ports/port_names.h"
#include "printing/ports/ports.h"
#include "ui/ui.h"

namespace {

constexpr size_t BLOCK_SIZE = 2048;
constexpr int FIELD = 25;

struct Flag {
    uint16_t bit;
    UiText text;
};
// The status flag list of the body, in its order.
constexpr Flag FLAGS[] = {
    {0x1, TXT_PAPER_JAM},
    {0x2, TXT_PAPER_EMPTY},
    {0x4, TXT_TONER_LOW},
    {0x8, TXT_COVER_OPEN},
    {0x10, TXT_TONER_EMPTY},
    {0x20, TXT_CASSETTE_NOT_READY},
    {0x40, TXT_WARMING_UP},
    {0x80, TXT_OFFLINE},
    {0x100, TXT_ENGINE_ERROR},
    {0x200, TXT_NO_SELECT},
    {0x400, TXT_PAPER_LOW},
    {0x4000, TXT_SERVICE_CALL},
    {0x8000, TXT_MISCELLANEOUS_ERROR},
};

uint16_t g_last[PORT_COUNT] = {};
Ticks g_mailed_at[PORT_COUNT] = {};
bool g_mailed[PORT_COUNT] = {};

const char* clean(const char* text, char* out, size_t size) {
    mail_header_clean(text, out, size);
    return out;
}

// "label:<blanks>value" filling 26 characters before the value.
void body_line(TextOut& out, UiText label, const char* value) {
    const char* text = ui_text(label, 0, 0);
    int width = FIELD - static_cast<int>(strlen(text));
    out.put("%s:%*c%s\r\n", text, width > 0 ? width : 1, ' ', value);
}

// BER content of the printer MIB objects that give the printer's memory.
constexpr uint8_t PRINTER_MEMORY_OID[] = {0x2b, 6, 1, 4, 1, 0xcb, 0x53, 43, 5, 1, 1, 11, 1};
constexpr uint8_t STORAGE_SIZE_OID[] = {0x2b, 6, 1, 2, 1, 25, 2, 3, 1, 5, 1}; // hrStorageSize.1
constexpr int BRAND_STORAGE_KB = 1;     // printers that report their storage in bytes
constexpr int BRAND_PRINTER_MEMORY = 2; // printers with the edition's memory object (KB)

bool printer_integer(int port, const uint8_t* oid_content, size_t length, uint32_t* result) {
    SnmpOid oid;
    oid.length = static_cast<uint8_t>(length);
    memcpy(oid.content, oid_content, length);
    SnmpValue value;
    if (port_mib_get(&oid, &value, port) != 0) return false;
    if (value.type != SNMP_T_INTEGER && value.type != SNMP_T_COUNTER && value.type != SNMP_T_GAUGE)
        return false;
    *result = value.integer;
    return true;
}

// "%d KByte" of the printer's memory, asked through the port; empty when it has no source.
const char* printer_memory(int port, char* out, size_t size) {
    out[0] = '\0';
    int brand = port_active(port)->brand;
    uint32_t raw = 0;
    int kbytes = 0;
    if (brand == BRAND_PRINTER_MEMORY) {
        if (!printer_integer(port, PRINTER_MEMORY_OID, sizeof PRINTER_MEMORY_OID, &raw)) return out;
        kbytes = static_cast<int32_t>(raw);
    } else if (brand == BRAND_STORAGE_KB) {
        if (!printer_integer(port, STORAGE_SIZE_OID, sizeof STORAGE_SIZE_OID, &raw)) return out;
        kbytes = static_cast<int>(raw / 1024); // bytes, counted unsigned
    } else {
        return out;
    }
    snprintf(out, size, "%d KByte", kbytes);
    return out;
}

// The printer's page counter as its status session keeps it (control code 33); false when the
// port has none.
bool page_counter(int port, char* out, size_t size) {
    int32_t pages = 0;
    PeripheralIO* p = port_active(port);
    if (p->control(port_job_handle(port), PORT_CODE_PAGE_COUNTER,
                   reinterpret_cast<intptr_t>(&pages)) != 0)
        return false;
    snprintf(out, size, "%d", pages);
    return true;
}

bool wants(int k, int port, uint16_t last, uint16_t status, uint16_t* mask) {
    const char* address = k == 1 ? g_params.nf_mail_addr1 : g_params.nf_mail_addr2;
    bool on = k == 1 ? g_params.nf_mail_pr1 : g_params.nf_mail_pr2;
    const NfParams& nf = g_params.nf[port];
    *mask = k == 1 ? nf.mail_mask1 : nf.mail_mask2;
    return address && address[0] && on && ((last ^ status) & *mask);
}

void write_subject(TextOut& out, int port, uint16_t status, uint16_t mask) {
    char model[128];
    clean(port_model(port), model, sizeof model);
    out.put("%s%s%s", model, model[0] ? ", " : "", ui_text(TXT_PRINTER_PORT_TITLE, 0, 0));
    if (ports_count() > 1)
        out.put(" %d: ", port + 1);
    else
        out.text(": ");
    char bits[512];
    uint16_t shown = static_cast<uint16_t>(status & mask);
    if (shown) {
        status_bits_text(shown, bits, sizeof bits);
        out.text(bits);
    } else {
        out.text("OK");
    }
}

void write_body(TextOut& out, int port, uint16_t status) {
    char value[256];
    if (ports_count() > 1) body_line(out, TXT_PRINTER_PORT, clean(port_name(port), value, 256));
    body_line(out, TXT_PRINTER_MODEL, clean(port_model(port), value, sizeof value));
    body_line(out, TXT_MANUFACTURER, clean(port_manufacturer(port), value, sizeof value));
    body_line(out, TXT_PRINTER_MEMORY, printer_memory(port, value, sizeof value));
    if (page_counter(port, value, sizeof value)) body_line(out, TXT_PRINTER_PAGE_COUNTER, value);
    char now[96];
    time_format(now, sizeof now, clock_ticks(), "%FT%T%z %Z");
    body_line(out, TXT_DATE_AND_TIME, now);
    out.put("%s:\r\n", ui_text(TXT_STATUS, 0, 0));
    for (const Flag& f : FLAGS)
        out.put("  (%c) %s\r\n", (status & f.bit) ? 'X' : ' ', ui_text(f.text, 0, 0));
}

// Mails every port whose status moved on since its last mail, each at most once per interval.
// False when no port differed from its last mailed status (a pass that mailed or found a port
// waiting for its interval asks for another, as mailing lets the status change meanwhile).
bool catch_up() {
    bool busy = false;
    for (int p = 0; p < ports_count() && p < PORT_COUNT; ++p) {
        PortClaim* claim = port_claim(p);
        if (!claim || claim->reported_status == g_last[p]) continue;
        busy = true;
        if (g_mailed[p] && clock_ticks() - g_mailed_at[p] < STATUS_MAIL_INTERVAL) continue;
        status_mail_port(p, claim->reported_status);
    }
    return busy;
}

} // namespace

bool status_mail_wanted(int port, uint16_t changed) {
    if (port < 0 || port >= PORT_COUNT) return false;
    const NfParams& nf = g_params.nf[port];
    return (g_params.nf_mail_pr1 && (changed & nf.mail_mask1)) ||
           (g_params.nf_mail_pr2 && (changed & nf.mail_mask2));
}

void status_mail_changed(int port, uint16_t before, uint16_t status) {
    if (status_mail_wanted(port, static_cast<uint16_t>(before ^ status)) && task_find("mail") < 0)
        task_create(status_mail_task, STATUS_MAIL_STACK, port, status, "mail");
}

bool status_mail_compose(int k, int port, uint16_t last, uint16_t status, char* block, size_t size,
                         const char** body, size_t* body_length) {
    uint16_t mask = 0;
    if (!wants(k, port, last, status, &mask)) return false;
    TextOut subject(block, size);
    write_subject(subject, port, status, mask);
    size_t used = subject.length + 1;
    TextOut text(block + used, size - used);
    write_body(text, port, status);
    *body = block + used;
    *body_length = text.length;
    return true;
}

void status_mail_port(int port, uint16_t status) {
    if (port < 0 || port >= PORT_COUNT) return;
    uint16_t last = g_last[port];
    char* block = nullptr;
    for (int k = 1; k <= 2; ++k) {
        uint16_t mask = 0;
        if (!wants(k, port, last, status, &mask)) continue;
        if (!block) block = static_cast<char*>(malloc(BLOCK_SIZE));
        if (!block) break; // no memory: the status counts as mailed, nothing is sent
        const char* body_text = nullptr;
        size_t body_length = 0;
        status_mail_compose(k, port, last, status, block, BLOCK_SIZE, &body_text, &body_length);
        const char* address = k == 1 ? g_params.nf_mail_addr1 : g_params.nf_mail_addr2;
        send_text_mail(&g_mail, address, block, body_text, body_length);
        g_mailed[port] = true;
        g_mailed_at[port] = clock_ticks();
    }
    free(block);
    g_last[port] = status;
}

void status_mail_task(intptr_t port, intptr_t status) {
    int p = static_cast<int>(port);
    bool recent = p >= 0 && p < PORT_COUNT && g_mailed[p] &&
                  clock_ticks() - g_mailed_at[p] < STATUS_MAIL_INTERVAL;
    if (!recent) status_mail_port(p, static_cast<uint16_t>(status));
    // Changes that came meanwhile (the poll starts no second task while this one runs).
    while (catch_up())
        task_wait(0, STATUS_MAIL_INTERVAL / 10);
    task_exit();
}
