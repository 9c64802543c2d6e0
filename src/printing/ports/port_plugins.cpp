// The plug-in points of the ports: the one claim provider, the feature registry and the port
// event lists.
#include "printing/ports/ports_internal.h"
#include "printing/ports/port_events.h"

EventList g_port_setup_started;
EventList g_port_names_changed;
EventList g_port_maker_mib_wanted;
EventList g_port_printer_subtrees_wanted;
EventList g_port_object_changed;

namespace {

const PortClaimProvider* g_claim_provider = nullptr;
Node g_features;

} // namespace

void port_set_claim_provider(const PortClaimProvider* provider) {
    g_claim_provider = provider;
}

const PortClaimProvider* port_claim_provider() {
    return g_claim_provider;
}

int port_claim_owner(int i) {
    const PortClaimProvider* provider = g_claim_provider;
    return provider && provider->owner ? provider->owner(i) : -1;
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
