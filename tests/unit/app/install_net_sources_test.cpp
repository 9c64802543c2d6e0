// The installs fill the network tier's registries that the daemon needs (the ENPC and Zebra
// responders' printer sources, the mDNS responder's port source, the interface's Wi-Fi part,
// the raw link's ARP listener) and the printing side's entries that reach the network tier's
// settings (the Epson status cache policy, the Type-B card's network settings). Each runs in a
// child process: the installs add steps and listeners for the process's life.
#include "app/install.h"
#include "net/enpc/enpc.h"
#include "net/frame/raw_link.h"
#include "net/interface/interface.h"
#include "net/mdns/mdns.h"
#include "net/zebra/zebra.h"
#include "params/params.h"
#include "printing/lp/lp.h"
#include "printing/ports/port_names.h"
#include "printing/ports/ports.h"
#include "printing/ports/typeb/typeb_port.h"
#include "printing/status/epson_status.h"
#include "snmp/agent.h"

#include <cstdio>
#include <cstring>

#include "in_child.h"

namespace {

// Checks that each install leaves the expected functions and values in the registries, by looking
// up the first entry that has a given member set and then comparing or calling it. The child
// process reports only an exit code, so holds names the failed expectation on stderr and passes
// the condition through for chaining. Every check installs first and looks up afterwards. Settings
// changed in g_params stay in that check's own process, so the tests do not depend on their order.
bool holds(bool condition, const char* what) {
    if (!condition) fprintf(stderr, "not so: %s\n", what);
    return condition;
}

// Comparing function pointers shows that the entry holds exactly the ports' and the card's
// functions, not just some function. The first holds also tests s for null, and the && chain stops
// there before s is used again.
bool enpc_filled() {
    install_enpc();
    auto& sources = enpc_printer_sources();
    const EnpcPrinterSource* s = sources.first_with(&EnpcPrinterSource::epson_port);
    bool ok = holds(s && s->epson_port == epson_port_index, "the EPSON port from the ports") &&
              holds(s->device_id == port_device_id && s->model == port_model, "ID and model") &&
              holds(s->card_mode == typeb_card_mode, "the card mode from the Type-B card") &&
              holds(s->epson_status != nullptr, "the Epson status query");
    const EpsonCachePolicy* policy =
        epson_cache_policies().first_with(&EpsonCachePolicy::kept_first);
    // Returns at once because the steps below call through policy.
    if (!holds(policy != nullptr, "the Epson status cache policy")) return false;
    g_params.enpcCache = 1;
    // The new condition stands before ok so that it is evaluated, and its message printed, even
    // when an earlier one has failed. The setting changes after the install, which shows that the
    // policy reads enpcCache at each call: 1 gives true, 0 gives false.
    ok = holds(policy->kept_first(), "enpcCache on: the kept status first") && ok;
    g_params.enpcCache = 0;
    return holds(!policy->kept_first(), "enpcCache off: the printer asked") && ok;
}

bool zebra_filled() {
    install_discovery();
    const ZebraSource* s = zebra_sources().first_with(&ZebraSource::port_model);
    // The community is compared by address, not by text: the source must point at the agent's own
    // first read community.
    return holds(s && s->port_model == port_model, "the printer models from the ports") &&
           holds(s->community == g_snmp_read_communities[0], "the agent's read community");
}

bool bonjour_filled() {
    install_mdns();
    auto& sources = bonjour_printer_sources();
    const BonjourPrinterSource* s = sources.first_with(&BonjourPrinterSource::port_count);
    return holds(s && s->port_count == ports_count && s->model == port_model, "ports, models") &&
           holds(s->manufacturer == port_manufacturer && s->command_set == port_command_set &&
                     s->port_name == port_name,
                 "makers, command sets, port names") &&
           holds(s->raw_tcp_port && s->http_port, "the service ports") &&
           holds(s->stored_name == port_rendezvous_name &&
                     s->store_name == port_rendezvous_name_store,
                 "the ports' stored instance names");
}

// Installs once and then changes the settings between calls, so the answers must follow the
// current values and not those at install time.
bool wifi_filled() {
    install_wifi();
    char text[64];
    g_wifi_state = 1;
    g_params.wifi_mode = 1;
    // The length is tested before strcmp, so the text is compared only when net_linkStr has
    // written something.
    bool ok = holds(net_wifi_infrastructure(), "infrastructure mode") &&
              holds(net_linkStr(text, sizeof text, 0) > 0 && !strcmp(text, "Infrastructure"),
                    "the infrastructure link text");
    // g_wifi_state stays 1 from above, so the mode alone turns the answer from "Infrastructure" to
    // "SoftAP".
    g_params.wifi_mode = 4;
    ok = holds(!net_wifi_infrastructure(), "soft access point mode") &&
         holds(net_linkStr(text, sizeof text, 0) > 0 && !strcmp(text, "SoftAP"), "SoftAP text") &&
         ok;
    // The mode is still 4 here; between this step and the next only the EAP type changes, from 3
    // to 1, and that alone switches the wired supplicant off.
    g_params.eap_auth_type = 3;
    ok = holds(net_wired_supplicant_wanted(), "wired IEEE 802.1X") && ok;
    g_params.eap_auth_type = 1;
    ok = holds(!net_wired_supplicant_wanted(), "no EAP type, no wired supplicant") && ok;
    return holds(net_wifi_parts().first_with(&WifiPart::stats) != nullptr, "statistics") && ok;
}

bool typeb_settings_filled() {
    install_printing();
    // Address and gateway differ in their last byte, 20 against 1, so a source that swapped them
    // would fail the comparison.
    const uint8_t address[4] = {192, 0, 2, 20}, mask[4] = {255, 255, 255, 0};
    const uint8_t gateway[4] = {192, 0, 2, 1};
    memcpy(g_params.ip_addr, address, 4);
    memcpy(g_params.ip_mask, mask, 4);
    memcpy(g_params.ip_gate, gateway, 4);
    // DHCP and BOOTP are off, so only ZeroConf can make the address count as automatic.
    g_params.ip_dhcp = g_params.ip_bootp = 0;
    g_params.ip_zconf = 1;
    const TypeBNetworkSource* s = typeb_network_sources().first_with(&TypeBNetworkSource::settings);
    if (!holds(s != nullptr, "the Type-B card's network settings")) return false;
    // The settings are fetched after g_params was filled, so the source has to read them when
    // called; a copy made during the install would not match.
    TypeBNetwork n = s->settings();
    return holds(!memcmp(n.address, address, 4) && !memcmp(n.mask, mask, 4) &&
                     !memcmp(n.gateway, gateway, 4),
                 "address, mask and gateway") &&
           holds(n.automatic, "ZeroConf on: an automatic address");
}

// The event must not be quiet once the network part is installed; no ARP frame is sent to prove
// it.
bool arp_listened() {
    install_network();
    return holds(!event_quiet(g_raw_arp_received), "the raw link's ARP frames are heard");
}

TEST(InstallNetSources, EnpcTakesThePrinterFromThePortsAndRulesTheEpsonStatusCache) {
    expect_in_child(enpc_filled);
}

TEST(InstallNetSources, ZebraTakesModelsAndCommunity) {
    expect_in_child(zebra_filled);
}

TEST(InstallNetSources, BonjourTakesThePortsAndTheirStoredNames) {
    expect_in_child(bonjour_filled);
}

TEST(InstallNetSources, WifiTellsTheInterfaceItsTextsAndSettings) {
    expect_in_child(wifi_filled);
}

TEST(InstallNetSources, TypeBCardReadsTheNetworkSettings) {
    expect_in_child(typeb_settings_filled);
}

TEST(InstallNetSources, NetworkHearsTheRawLinksArpFrames) {
    expect_in_child(arp_listened);
}

} // namespace
