// The info pages: general device information and the dumps of the other subsystems' status
// producers in their HTML form, under a menu of their own; English only.
#include "web/info_pages.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/html_escape.h"
#include "base/text_out.h"
#include "firmware/firmware.h"
#include "io/dispatcher.h"
#include "kernel/kernel.h"
#include "net/dns/dns.h"
#include "net/interface/interface.h"
#include "net/time/time_base.h"
#include "pages/pages.h"
#include "pages/printer_pages.h"
#include "params/params.h"
#include "platform/platform.h"
#include "printing/jobs/jobs.h"
#include "printing/protocols/lpd.h"
#include "product/product.h"
#include "runtime/system.h"
#include "ui/ui.h"
#include "web/http_connection.h"
#include "web/page_frame.h"
#include "web/page_table.h"
#include "web/status_frame.h"
#include "web/web_helpers.h"

namespace {

// Serves a group of diagnostic pages through one generator, info_page, which writes headings and a
// menu and then lets section() pick the body by the connection's page id. Producers are handed a
// write position and the room left there, and p.fill joins their output to the page. The memory
// and parameter producers defined here follow the same contract: they return the length they
// wrote, and 0 when there is no room. The raw parameter listing goes around this frame and writes
// its own HTTP header. info_pages_register ties the page ids to their generators.
constexpr int HTML = 2;
// Buffer size for one fgets call, which takes up to 511 characters; a longer line arrives in
// several pieces, each escaped by itself.
constexpr size_t FILE_LINE = 512;
constexpr size_t VERSION_HEAD = 200; // the part of /proc/version shown

// The text is inserted into the link as HTML without escaping, which is what lets some entries
// carry bold tags. It must therefore stay a fixed string.
struct MenuEntry {
    int page;
    const char* text;
};
constexpr MenuEntry MENU[] = {
    {PAGE_INDEX, "<b>Home</b>"},
    {PAGE_INFO_DIR, "Directory /"},
    {121, "DNS"},
    {PAGE_INFO, "<b>General</b>"},
    {127, "Inetd"},
    {128, "Jobs"},
    {123, "LPD"},
    {114, "Memory"},
    {118, "Network"},
    {115, "ProductParams"},
    {116, "Parameters"},
    {124, "Printer"},
    {PAGE_INFO_TASKS, "Tasks"},
};

void put_menu(StatusPageOut& p) {
    p.out.text("<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n<TR><TD>");
    bool first = true;
    for (const MenuEntry& m : MENU) {
        if (!first) p.out.text("|<TD>");
        first = false;
        // The directory page takes its path from the query, so its link is built by hand with "?/"
        // to start at the root. info_link writes a page name without a query.
        if (m.page == PAGE_INFO_DIR) {
            p.out.put("<a href=\"/%s?/\">%s</a>\n", page_name(m.page), m.text);
        } else {
            // info_link writes at the end of the page but does not move it; adding its result
            // makes the link part of the page.
            p.out.length += info_link(p.c, p.end(), m.page, m.text, 0);
        }
    }
    p.out.text("</tbody></TABLE>\n");
}

// A device file's lines, each escaped; false when it cannot be opened.
bool put_file_lines(TextOut& out, const char* logical, const char* indent) {
    // The logical path goes through sys_path before it is opened, as with the other device files
    // read here.
    FILE* f = fopen(sys_path(logical).c_str(), "r");
    if (!f) return false;
    char line[FILE_LINE];
    while (fgets(line, sizeof line, f)) {
        out.text(indent);
        html_escape_put(out, line, strlen(line));
    }
    fclose(f);
    return true;
}

// Shows ticks as days:hours.minutes.seconds, dropping any fraction of a second. For example, 93784
// seconds give 1:02.03.04: one day, then 26 % 24 hours, 1563 % 60 minutes and 4 seconds.
void put_time_row(TextOut& out, const char* label, Ticks ticks) {
    long seconds = static_cast<long>(ticks / TICKS_PER_SECOND);
    out.put("<TR><TD>%s<TD> %ld:%02ld.%02ld.%02ld\n", label, seconds / 86400, seconds / 3600 % 24,
            seconds / 60 % 60, seconds % 60);
}

void put_date_row(TextOut& out, const char* label, Ticks ticks) {
    char date[64];
    // The format includes the time zone name, so the finished text is escaped like other variable
    // text.
    time_format(date, sizeof date, ticks, "%FT%T%z %Z");
    out.put("<TR><TD>%s<TD>", label);
    html_escape_put(out, date, strlen(date));
    out.text("\n");
}

// Splits the version line into three table rows: the text before the first "(", the part from
// there to the next "#", and the rest. When the file cannot be opened, the rows are left out.
void put_linux_version(TextOut& out) {
    FILE* f = fopen(sys_path("/proc/version").c_str(), "r");
    if (!f) return;
    // One byte more than fread may deliver, so the terminator at text[n] still fits when all 200
    // are read.
    char text[VERSION_HEAD + 1] = "";
    size_t n = fread(text, 1, VERSION_HEAD, f);
    fclose(f);
    text[n] = '\0';
    text[strcspn(text, "\n")] = '\0';
    // strcspn returns the full length when the character is missing, so the later rows then come
    // out empty. For "Linux version 5.4 (gcc) #1 SMP", open is 18 and hash is 24, giving "Linux
    // version 5.4 ", "(gcc) " and "#1 SMP".
    size_t open = strcspn(text, "(");
    size_t hash = open + strcspn(text + open, "#");
    out.text("<TR><TD>Linux version<TD> ");
    html_escape_put(out, text, open);
    out.text("\n<TR><TD><TD width=\"460px\"> ");
    html_escape_put(out, text + open, hash - open);
    out.text("\n<TR><TD><TD> ");
    html_escape_put(out, text + hash, strlen(text + hash));
    out.text("\n");
}

void general_section(TextOut& out) {
    out.text("<HR><H3>General Information</H3>\n"
             "<TABLE BORDER=\"0\" CELLPADDING=\"2\"><tbody valign=\"top\">\n");
    out.put("<TR><TD width=\"230px\"> %s<TD> ", page_text_of(TXT_PRINT_SERVER_MODEL));
    html_escape_put(out, g_product.product_name, strlen(g_product.product_name));
    out.put("\n<TR><TD> %s<TD> %s", "Hardware address", mac_text(g_product.ethaddr0));
    out.put("\n<TR><TD> %s<TD> %03d %04d %02d %05d\n", "Serial number",
            static_cast<int>(g_product.hw_project), static_cast<int>(g_product.year),
            static_cast<int>(g_product.month), static_cast<int>(g_product.serial_no));
    // The precision limits the read to the size of the field, so a version that fills it without a
    // terminating NUL does not run into the next member. The build id below is handled the same
    // way.
    out.put("<TR><TD> %s<TD> %.*s\n", "Software version",
            static_cast<int>(strnlen(g_software_params.version, sizeof g_software_params.version)),
            g_software_params.version);
    out.put(
        "<TR><TD> %s<TD> dmn_%.*s\n", "dmn version",
        static_cast<int>(strnlen(g_software_params.build_id, sizeof g_software_params.build_id)),
        g_software_params.build_id);
    out.put("<TR><TD> %s<TD> %d.%d\n", "Hardware version", static_cast<int>(g_product.hw_major),
            static_cast<int>(g_product.hw_minor));
    out.put("<TR><TD> OpenSSL version <TD> %s\n", OpenSSL_version(OPENSSL_VERSION));
    // The counters start at 0, so one that its read leaves untouched is shown as 0.
    int life = 0, crash = 0, alive = 0;
    counter_file_read("/etc/life", &life);
    counter_file_read("/etc/crash", &crash);
    counter_file_read("/tmp/alive", &alive);
    out.put("<TR><TD> Life/Crash counter <TD> %d/%d (%d)\n", life, crash, alive);
    put_time_row(out, "Alive time (Days:hh.mm.ss)", clock_ticks());
    // The tick count now minus the count at the last start gives the time since that start, while
    // the row above shows the whole count.
    put_time_row(out, "Restart time (Days:hh.mm.ss)", clock_ticks() - clock_start_ticks());
    out.put("<TR><TD>Signal SIGPIPE counter<TD> %d\n", static_cast<int>(g_sigpipe_count));
    // Tick 0 stands for the cold start, and the start tick for the warm start; both are turned
    // into dates by the same time base.
    put_date_row(out, "Coldstart at", 0);
    put_date_row(out, "Warmstart at", clock_start_ticks());
    out.put("<TR><TD>Project version<TD> %.*s\n",
            static_cast<int>(strnlen(g_software_params.version, sizeof g_software_params.version)),
            g_software_params.version);
    put_linux_version(out);
    out.text("<TR> \n</tbody></TABLE>\n");
    // Read once into a local, so both comparisons judge the same state even if it changes while
    // the page is being built. In any other state no banner appears.
    int32_t flash = g_flash_write_state;
    if (flash == FLASH_WRITING) {
        out.text("<CENTER><H1><FONT COLOR=RED>*** Firmware update running ***</FONT></H1>\n"
                 "</CENTER>");
    } else if (flash == FLASH_FAILED) {
        out.text("<CENTER><BLINK><H1><FONT COLOR=RED>*** Firmware update failed, please retry "
                 "***</FONT></H1></BLINK>\n</CENTER>");
    }
}

// Chooses the page body by page id. The lambdas adapt producers with different parameters to the
// position and room that p.fill passes; those that take a mode are mostly asked for HTML.
void section(StatusPageOut& p) {
    TextOut& out = p.out;
    switch (p.c.page_id) {
    case PAGE_INFO:
        general_section(out);
        break;
    case PAGE_INFO_TASKS:
        p.fill([](char* at, size_t n) { task_stats_page(at, n, HTML); });
        break;
    case 114:
        p.fill([](char* at, size_t n) { memory_section(at, n, HTML); });
        break;
    case 115:
        p.fill([](char* at, size_t n) { product_params_section(at, n, HTML); });
        break;
    case 116:
        p.fill([](char* at, size_t n) { params_section(at, n, HTML); });
        break;
    case 118:
        p.fill([](char* at, size_t n) { wlan_stats_section(at, n, 1); });
        // The second block is added only when g_wifi_state is not 1; the first is written in
        // either case.
        if (g_wifi_state != 1)
            p.fill([](char* at, size_t n) { mii_register_section(at, n, HTML); });
        break;
    case 121:
        p.fill([](char* at, size_t n) { dns_cache_page(at, n, HTML); });
        break;
    case 123:
        p.fill([](char* at, size_t n) { lpd_slots_page(at, n, HTML); });
        break;
    case 124:
        p.fill([](char* at, size_t n) { printer_status_page(at, n); });
        break;
    case 127:
        p.fill([](char* at, size_t n) { conn_status_page(net_dispatcher(), at, n, HTML); });
        break;
    case 128:
        p.fill([](char* at, size_t n) { job_accounting_page(at, n); });
        break;
    case PAGE_INFO_DIR: {
        // url_decode works in place, so it gets a copy and the connection's own query stays as
        // received. A missing query becomes an empty string, which info_dir_section treats as "/".
        // The result is passed as a C string because the std::string keeps its size from before
        // decoding.
        std::string query = p.c.query ? p.c.query : "";
        url_decode(query.data());
        info_dir_section(out, query.c_str());
        break;
    }
    default:
        break; // tcp, rip, netbios, discover: the menu only
    }
}

// The raw parameter listing as plain text, the usual parameters and then the expert ones
// (secrets as "*****").
int raw_params_page(HttpConnection& c) {
    // Writes from the start of the connection's output area with its own plain-text header, so
    // neither the page frame nor HTML escaping is involved.
    TextOut out(c.output, PAGE_OUTPUT_SIZE);
    out.text("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nPragma: no-cache\r\n\r\n");
    for (int expert = 0; expert <= 1; ++expert)
        out.fill(PAGE_OUTPUT_SIZE, [expert](char* at, size_t n) { params_list(at, n, expert); });
    return static_cast<int>(out.length);
}

} // namespace

int info_link(const HttpConnection& c, char* destination, int page_id, const char* text, int list) {
    // The room is measured from the destination to the end of the page area. When none is left
    // nothing is written, and the caller adds 0 to its length.
    size_t room = page_room(c, destination);
    if (room == 0) return 0;
    TextOut out(destination, room);
    out.put("%s<A HREF=\"/%s\">%s</A>\n", list ? "<LI>" : "", page_name(page_id), text);
    return static_cast<int>(out.length);
}

int memory_section(char* destination, size_t capacity, int mode) {
    if (mode != HTML || capacity == 0) return 0;
    TextOut out(destination, capacity);
    out.text("<HR><H3>Memory Statistic</H3>\n<TABLE BORDER=\"0\" CELLPADDING=\"2\">"
             "<tbody valign=\"top\">\n<TR><TH WIDTH=600></TR>\n<tr><td><pre>\n");
    // The result is not used: if the file cannot be opened, the section still appears with an
    // empty block and its tags stay balanced.
    put_file_lines(out, "/proc/meminfo", "");
    out.text("</pre></td></tr></tbody></TABLE>\n");
    return static_cast<int>(out.length);
}

int product_params_section(char* destination, size_t capacity, int mode) {
    if (mode != HTML || capacity == 0) return 0;
    TextOut out(destination, capacity);
    out.text("<hr><h3>Product Parameters</h3>\n<TABLE BORDER=\"0\" CELLPADDING=\"2\">"
             "<tbody valign=\"top\">\n<tr><td><pre>\n");
    put_file_lines(out, "/proc/product_params", "    ");
    out.text("</pre></td></tr></tbody></table>\n");
    return static_cast<int>(out.length);
}

int params_section(char* destination, size_t capacity, int mode) {
    if (capacity == 0) return 0;
    // Modes other than HTML get the bare listing with expert 0, unescaped and without a table.
    if (mode != HTML) return params_list(destination, capacity, 0);
    TextOut out(destination, capacity);
    out.text("<hr><h3>Parameters</h3>\n<TABLE BORDER=\"0\" CELLPADDING=\"2\">"
             "<tbody valign=\"top\">\n<tr><td><pre>\n");
    // The listing holds names set from outside (system name, contacts): escaped.
    std::string listing(capacity, '\0');
    // Both passes share one buffer, so the usual parameters must be escaped into the page before
    // the expert pass overwrites them. A result of 0 or less adds nothing.
    for (int expert = 0; expert <= 1; ++expert) {
        int n = params_list(listing.data(), listing.size(), expert);
        html_escape_put(out, listing.data(), n > 0 ? static_cast<size_t>(n) : 0);
    }
    out.text("</pre></td></tr></tbody></table>\n");
    return static_cast<int>(out.length);
}

// The order of calls is the order on the page: header, headings, menu, body, footer. The footer
// comes last because it also supplies the return value.
int info_page(HttpConnection& c) {
    StatusPageOut p(c);
    p.header();
    p.out.put("<H1>%s: %s</H1>\n", "Print Server", c.local_address());
    p.out.put("<H2>%s </H2>\n", "QEV Info Pages");
    put_menu(p);
    section(p);
    return p.footer();
}

// Each call gives a first and a last page id, both included. The ranges are split so that the NAT
// form and the raw listing get generators of their own, while the ids around them share info_page.
void info_pages_register() {
    page_generator_register(PAGE_INFO, 116, info_page);
    page_generator_register(PAGE_INFO_NAT, PAGE_INFO_NAT, nat_page);
    page_generator_register(118, 118, info_page);
    page_generator_register(PAGE_INFO_RAWPARAMS, PAGE_INFO_RAWPARAMS, raw_params_page);
    page_generator_register(120, PAGE_INFO_DIR, info_page);
}
