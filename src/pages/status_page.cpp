// The status page: product, versions, network settings, IPv6 addresses and Bonjour names.
#include "pages/pages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstring>

#include "kernel/kernel.h"
#include "pages/pages_internal.h"
#include "params/params.h"
#include "printing/ports/port_names.h"
#include "net/interface/interface.h"
#include "net/ipconfig/ipconfig.h"
#include "printing/ports/ports.h"

namespace {

constexpr int BONJOUR_NAME_MAX = 255; // characters of an instance name shown

void heading(TextOut& out, const char* text, const char* le) {
    out.text(text);
    out.text(le);
}

// The rule under the title takes its width from the layout, not from the title, and the product
// name is cut at 127 characters.
void title(TextOut& out, const PageLayout& layout, const char* le) {
    out.put("%s %.127s%s", ui_label(TXT_STATUS_PAGE), g_product.product_name, le);
    out.repeat('-', layout.rule);
    out.text(le);
    out.text(le);
}

void service_information(TextOut& out, const PageLayout& layout) {
    out.text("\n");
    value_label(out, layout, "Service Information", 19);
    out.fill(128, [](char* end, size_t room) { version_path(end, room); });
    out.text("\n\n");
}

// Leaves the line open, so that address_lines can still put the source in parentheses behind the
// address before it ends the line.
void padded_address_line(TextOut& out, const PageLayout& layout, int label_id,
                         const uint8_t address[4]) {
    char text[IPV4_TEXT_SIZE];
    ipv4_format(address, text, 1);
    value_label(out, layout, ui_label(label_id));
    out.text(text);
}

void address_lines(TextOut& out, const PageLayout& layout, int printer_language, const char* le) {
    Ipv4Settings ip = ip_settings();
    padded_address_line(out, layout, TXT_IP_ADDRESS, ip.address);
    int set_by = ip.set_by;
    // With set_by 0 there is no source to name, and the address stands without parentheses.
    if (set_by != 0) {
        const char* source =
            narrow_language(printer_language) ? ip_set_by_name(set_by) : ip_set_by_text(set_by, 0);
        out.put(" (%s)", source);
    }
    out.text(le);
    padded_address_line(out, layout, TXT_SUBNET_MASK, ip.mask);
    out.text(le);
    padded_address_line(out, layout, TXT_GATEWAY, ip.gateway);
    out.text(le);
}

// The end is passed apart from the page's usual line end because status_page_text closes the DHCP
// line with a plain line feed.
void switch_line(TextOut& out, const PageLayout& layout, const char* label, int value,
                 const char* end) {
    value_label(out, layout, label);
    out.text(on_off(value));
    out.text(end);
}

// The wired interface's IPv6 addresses, each followed by the indentation of the next one.
void ipv6_addresses(TextOut& out, const PageLayout& layout, const char* le) {
    if (!g_netif.name) return;
    Node list;
    // The head lives on the stack and must be initialised before if_addr_list hangs entries on it.
    list.init_head();
    if_addr_list(&list, g_netif.name);
    int shown = 0;
    // Takes entries off the front until the list is empty. Entries of another family, or beyond
    // STATUS_IPV6_MAX, are not shown but still have to be unlinked and deleted here, so the loop
    // must not stop early.
    while (!list.empty()) {
        auto* entry = static_cast<IfAddrEntry*>(list.next);
        if (entry->address.ss_family == AF_INET6 && shown < STATUS_IPV6_MAX) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&entry->address);
            char text[INET6_ADDRSTRLEN];
            if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) {
                out.text(text);
                out.text(le);
                // The blanks match what stands before a value: two of indentation, the padded
                // label, the colon and the gap. With a label width of 20 and a gap of 1 that is
                // 24, so the next address starts right below this one.
                out.repeat(' ', 2 + layout.label_width + layout.gap + 1);
                ++shown;
            }
        }
        // Unlinking moves list.next on to the following entry; it has to come before the delete,
        // which ends the entry's life.
        entry->unlink();
        delete entry;
    }
}

void ipv6_block(TextOut& out, const PageLayout& layout, const char* le) {
    heading(out, "IPv6", le);
    switch_line(out, layout, "IPv6", g_params.ipv6, le);
    if (g_params.ipv6) {
        value_label(out, layout, ui_label(TXT_IPV6_ADDRESSES));
        ipv6_addresses(out, layout, le);
    }
    // With IPv6 on, this ends the line that the address label or the last indentation left open;
    // with IPv6 off, it gives an empty line.
    out.text(le);
}

// Writes one line for each port, with the port's name behind the label only when there are several
// ports. A missing source or a null instance name gives an empty value, not a missing line.
void bonjour_names(TextOut& out, const PageLayout& layout, const char* le) {
    bool several = ports_count() > 1;
    for (int port = 0; port < ports_count(); ++port) {
        const MdnsPageSource& mdns = mdns_page_source();
        const char* instance = mdns.instance_name ? mdns.instance_name(port) : nullptr;
        out.text("  ");
        const char* label = ui_label(TXT_BONJOUR_NAME);
        // The 1 is the blank written after the label. For a label of 12 bytes, a port name of 4
        // and a label width of 20, counted reaches 17 and 3 blanks follow. A longer text still
        // gets one blank before the colon.
        int counted = static_cast<int>(strlen(label)) + 1;
        out.put("%s ", label);
        const char* name = several ? port_name(port) : "";
        counted += static_cast<int>(strlen(name));
        out.text(name);
        int blanks = layout.label_width - counted;
        out.repeat(' ', blanks > 0 ? blanks : 1);
        out.text(":");
        out.repeat(' ', layout.gap);
        out.put("%.*s%s", BONJOUR_NAME_MAX, instance ? instance : "", le);
    }
}

void bonjour_block(TextOut& out, const PageLayout& layout, const char* le) {
    heading(out, "Bonjour", le);
    switch_line(out, layout, "Bonjour", g_params.bonjour, le);
    const MdnsPageSource& mdns = mdns_page_source();
    // The names need both the parameter and a responder that reports itself present; the pointer
    // is tested first because a source may come without that function.
    if (g_params.bonjour && mdns.present && mdns.present()) bonjour_names(out, layout, le);
    out.text(le);
}

} // namespace

// Builds the page from top to bottom in one TextOut, so the order of the calls is the order on
// paper or screen. The printer language picks the layout, the wording of the address source and
// whether the Bonjour block appears; the line end comes from text_line_end and is handed down to
// most blocks.
int status_page_text(char* buffer, size_t capacity, int printer_language) {
    TextOut out(buffer, bounded(capacity, STATUS_PAGE_LIMIT));
    const char* le = text_line_end();
    PageLayout layout = page_layout(printer_language);
    title(out, layout, le);
    heading(out, ui_label(TXT_GENERAL_STATUS), le);
    general_status_into(out, layout, true, "\n");
    service_information(out, layout);
    if (g_wifi_state != 0) wifi_block_into(out, 0);
    heading(out, ui_label(TXT_TCP_IP), le);
    address_lines(out, layout, printer_language, le);
    Ipv4Settings ip = ip_settings();
    switch_line(out, layout, "BOOTP", ip.bootp, le);
    switch_line(out, layout, "DHCP", ip.dhcp, "\n");
    switch_line(out, layout, "ZeroConf", ip.zconf, le);
    out.text(le);
    ipv6_block(out, layout, le);
    if (!g_edition.byte[EDITION_HALVERN] && printer_language != PLANG_ZPL)
        bonjour_block(out, layout, le);
    // A line end that starts with a line feed gets a form feed after it, which ejects the printed
    // page. With any other line end, such as one starting with a carriage return, only that line
    // end is written.
    out.text(le[0] == '\n' ? "\n\f" : le);
    return static_cast<int>(out.length);
}
