// The sources through which other services lend the agent their values: one list per kind, the
// first source added answers.
#include "snmp/mib_handlers.h"
#include "snmp/mib_tables.h"

namespace {

// Never destroyed: sources may outlive static destruction.
Node& page_sources() {
    static Node* head = new Node;
    return *head;
}

Node& wifi_sources() {
    static Node* head = new Node;
    return *head;
}

Node& mail_sources() {
    static Node* head = new Node;
    return *head;
}

template <typename Source> const Source* first(Node& list) {
    return list.empty() ? nullptr : static_cast<const Source*>(list.next);
}

} // namespace

bool snmp_page_source_add(SnmpPageSource* source) {
    return Node::append(&page_sources(), source);
}

const SnmpPageSource* snmp_page_source() {
    return first<SnmpPageSource>(page_sources());
}

bool snmp_wifi_source_add(SnmpWifiSource* source) {
    bool added = Node::append(&wifi_sources(), source);
    mib_wifi_rows_show();
    return added;
}

const SnmpWifiSource* snmp_wifi_source() {
    return first<SnmpWifiSource>(wifi_sources());
}

bool snmp_mail_source_add(SnmpMailSource* source) {
    return Node::append(&mail_sources(), source);
}

const SnmpMailSource* snmp_mail_source() {
    return first<SnmpMailSource>(mail_sources());
}

void snmp_sources_clear() {
    page_sources().clear();
    wifi_sources().clear();
    mail_sources().clear();
    mib_wifi_rows_show();
}

bool snmp_start_status_page(int port, const char* task_name) {
    const SnmpPageSource* pages = snmp_page_source();
    return pages && pages->start_status_page && pages->start_status_page(port, task_name);
}

bool snmp_mail_poll_now() {
    const SnmpMailSource* mail = snmp_mail_source();
    return mail && mail->poll_now && mail->poll_now();
}
