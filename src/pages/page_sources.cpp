// The value sources through which the Wi-Fi part and the mDNS responder feed the pages: one list
// per kind, the first source added answers.
#include "pages/pages_internal.h"

#include "kernel/registry.h"

namespace {

const WifiPageSource kNoWifi{};
const MdnsPageSource kNoMdns{};

Registry<WifiPageSource>& wifi_sources() {
    static Registry<WifiPageSource> list{"Wi-Fi page source"};
    return list;
}

Registry<MdnsPageSource>& mdns_sources() {
    static Registry<MdnsPageSource> list{"mDNS page source"};
    return list;
}

template <typename Source> const Source& first(const Registry<Source>& list, const Source& none) {
    const Source* source = list.first();
    return source ? *source : none;
}

} // namespace

bool pages_wifi_source_add(WifiPageSource* source) {
    return wifi_sources().add(source);
}

bool pages_mdns_source_add(MdnsPageSource* source) {
    return mdns_sources().add(source);
}

void pages_sources_clear() {
    wifi_sources().clear();
    mdns_sources().clear();
}

const WifiPageSource& wifi_page_source() {
    return first(wifi_sources(), kNoWifi);
}

const MdnsPageSource& mdns_page_source() {
    return first(mdns_sources(), kNoMdns);
}
