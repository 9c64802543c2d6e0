// The value sources through which the Wi-Fi part and the mDNS responder feed the pages.
#include "pages/pages_internal.h"

namespace {
const WifiPageSource kNoWifi{};
const MdnsPageSource kNoMdns{};
const WifiPageSource* g_wifi = &kNoWifi;
const MdnsPageSource* g_mdns = &kNoMdns;
} // namespace

void pages_set_wifi_source(const WifiPageSource* source) {
    g_wifi = source ? source : &kNoWifi;
}

void pages_set_mdns_source(const MdnsPageSource* source) {
    g_mdns = source ? source : &kNoMdns;
}

const WifiPageSource& wifi_page_source() {
    return *g_wifi;
}

const MdnsPageSource& mdns_page_source() {
    return *g_mdns;
}
