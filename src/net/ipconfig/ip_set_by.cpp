// Texts of the IpSetBy codes.
#include "net/ipconfig/ipconfig.h"

#include "ui/ui.h"

namespace {
// Indexed by code minus one: IP_BY_ZEROCONF is 6 and reads NAMES[5], "via ZeroConf". The
// static_assert below compares the TXT_ and IP_BY_ ranges, not this array, so a new code needs its
// text here too.
constexpr const char* NAMES[] = {"via SNMP",      "via BOOTP",    "via DHCP",     "via ARP/PING",
                                 "printer panel", "via ZeroConf", "param file",   "via RARP",
                                 "via SLP",       "EPSON ENPC",   "via _ADM prt", "via HTTP",
                                 "via Zebra"};
// The texts follow the codes' order, one per code.
static_assert(TXT_SET_BY_ZEBRA - TXT_SET_BY_SNMP == IP_BY_ZEBRA - IP_BY_SNMP);
bool known(int code) {
    return code >= IP_BY_SNMP && code <= IP_BY_ZEBRA;
}
} // namespace

// Codes outside 1 to 13, such as 0, give "" and not null.
const char* ip_set_by_name(int code) {
    return known(code) ? NAMES[code - 1] : "";
}

const char* ip_set_by_text(int code, int plain) {
    if (!known(code)) return "";
    return ui_text(TXT_SET_BY_SNMP + code - IP_BY_SNMP, plain ? UI_TEXT_UTF8 : UI_TEXT_LATIN1, 0);
}
