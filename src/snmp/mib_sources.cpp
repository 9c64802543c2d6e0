// The sources through which other services lend the agent their values: one list per kind, the
// first source added answers.
#include "snmp/mib_handlers.h"
#include "snmp/mib_tables.h"

#include "kernel/registry.h"

namespace {

// The list is a function-local static, built on the first call, so a service may add its source
// from its own static initialisation, whatever the order of the files.
Registry<SnmpPageSource>& page_sources() {
    static Registry<SnmpPageSource> list{"SNMP page source"};
    return list;
}

Registry<SnmpWifiSource>& wifi_sources() {
    static Registry<SnmpWifiSource> list{"SNMP Wi-Fi source"};
    return list;
}

Registry<SnmpMailSource>& mail_sources() {
    static Registry<SnmpMailSource> list{"SNMP mail source"};
    return list;
}

} // namespace

bool snmp_page_source_add(SnmpPageSource* source) {
    return page_sources().add(source);
}

const SnmpPageSource* snmp_page_source() {
    return page_sources().first();
}

bool snmp_wifi_source_add(SnmpWifiSource* source) {
    // The result is held back because the wireless rows are refreshed after the add, whether or
    // not it succeeded.
    bool added = wifi_sources().add(source);
    mib_wifi_rows_show();
    return added;
}

const SnmpWifiSource* snmp_wifi_source() {
    return wifi_sources().first();
}

bool snmp_mail_source_add(SnmpMailSource* source) {
    return mail_sources().add(source);
}

const SnmpMailSource* snmp_mail_source() {
    return mail_sources().first();
}

void snmp_sources_clear() {
    page_sources().clear();
    wifi_sources().clear();
    mail_sources().clear();
    // This comes after the clear, as the rows are shown only while a Wi-Fi source is installed.
    mib_wifi_rows_show();
}

// False covers three cases: no source was added, the source has no such callback, or the callback
// itself reported failure.
bool snmp_start_status_page(int port, const char* task_name) {
    const SnmpPageSource* pages = snmp_page_source();
    return pages && pages->start_status_page && pages->start_status_page(port, task_name);
}

bool snmp_mail_poll_now() {
    const SnmpMailSource* mail = snmp_mail_source();
    return mail && mail->poll_now && mail->poll_now();
}
