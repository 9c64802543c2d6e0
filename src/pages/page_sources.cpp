// The value sources through which the Wi-Fi part and the mDNS responder feed the pages: one list
// per kind, the first source added answers.
#include "pages/pages_internal.h"

namespace {

const WifiPageSource kNoWifi{};
const MdnsPageSource kNoMdns{};

// Never destroyed: sources may outlive static destruction.
Node& wifi_sources() {
    static Node* head = new Node;
    return *head;
}

Node& mdns_sources() {
    static Node* head = new Node;
    return *head;
}

template <typename Source> const Source& first(Node& list, const Source& none) {
    return list.empty() ? none : *static_cast<const Source*>(list.next);
}

} // namespace

bool pages_wifi_source_add(WifiPageSource* source) {
    return Node::append(&wifi_sources(), source);
}

bool pages_mdns_source_add(MdnsPageSource* source) {
    return Node::append(&mdns_sources(), source);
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
