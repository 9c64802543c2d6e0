// The plug-in points of the ports: the claim provider and feature registries and the port
// event lists.
#include "printing/ports/ports_internal.h"
#include "printing/ports/port_events.h"

EventList g_port_setup_started;
EventList g_port_names_changed;
EventList g_port_maker_mib_wanted;
EventList g_port_printer_subtrees_wanted;
EventList g_port_object_changed;

namespace {

Node g_claim_providers;
Node g_features;

} // namespace

bool port_claim_provider_add(PortClaimProvider* provider) {
    return Node::append(&g_claim_providers, provider);
}

void port_claim_provider_remove(PortClaimProvider* provider) {
    provider->unlink();
}

void port_claim_providers_clear() {
    g_claim_providers.clear();
}

Node* port_claim_providers() {
    return &g_claim_providers;
}

int port_claim_owner(int i) {
    const PortClaimProvider* provider = port_claim_with(&PortClaimProvider::owner);
    return provider ? provider->owner(i) : -1;
}

uint32_t port_claim_mode(int i) {
    const PortClaimProvider* provider = port_claim_with(&PortClaimProvider::mode);
    return provider ? provider->mode(i) : 0;
}

bool port_feature_add(PortFeature* feature) {
    return Node::append(&g_features, feature);
}

void port_feature_remove(PortFeature* feature) {
    feature->unlink();
}

void port_features_clear() {
    g_features.clear();
}

Node* port_features() {
    return &g_features;
}
